// Shortcuts under a real window manager: openbox, in Debian's default configuration, holds Alt+Space
// for its window menu. Registering the default settings there must leave the settings as stored and
// tell the page which shortcut is taken; the notice goes when the user picks a free combination.
#include <gtest/gtest.h>

#include "commands.h"
#include "db/mod.h"
#include "db/open.h"
#include "db/settings.h"
#include "desktop.h"
#include "language.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/xi2_key_listener.h"
#include "shortcuts.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace qv {

namespace {

struct Fixture {
    test::TempDir dir;
    test::FakeApp app;
    CommandTable table;
    std::shared_ptr<db::Pool> pool;

    Fixture()
    {
        set_ui_language(Language::English);
        register_desktop_commands(table);
        auto opened = db::open_database(dir / "quorvane.sqlite3");
        EXPECT_TRUE(opened) << error_message(opened.error());
        if (opened) pool = *opened;
        app.state().pool = pool;
        auto grabber = platform::X11HotKeyGrabber::create([](std::uint32_t, ShortcutState) {});
        EXPECT_TRUE(grabber);
        if (grabber) desktop_services(app).hotkeys = std::shared_ptr<platform::HotKeyGrabber>(std::move(*grabber));
        desktop_services(app).key_listener = std::make_shared<platform::XI2KeyListener>();
    }

    // What the page is answered.
    Json problems()
    {
        CommandRequest request {"shortcut_problems", "main", false, Json::object(), {}, {}};
        auto reply = table.find("shortcut_problems")->body(app, request);
        EXPECT_TRUE(reply);
        return reply ? std::get<Json>(*reply) : Json();
    }

    void store(const std::function<void(db::AppSettings&)>& change)
    {
        auto settings = *db::load_settings(*pool);
        change(settings);
        ASSERT_TRUE(db::store_settings(*pool, settings));
    }

    std::size_t announcements() { return app.events_named("quorvane://data-changed").size(); }
};

}  // namespace

TEST(HeldShortcuts, the_default_shortcut_taken_by_the_window_manager_is_reported_and_the_settings_stay)
{
    Fixture f;
    ASSERT_TRUE(f.pool);
    register_shortcuts_at_startup(f.app);

    EXPECT_EQ(f.problems(), (Json {{"main", "taken"}, {"cancel", nullptr}}));
    ASSERT_EQ(f.announcements(), 1u);
    EXPECT_EQ(f.app.events_named("quorvane://data-changed")[0].payload, "shortcuts");
    auto stored = db::load_settings(*f.pool);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->main_shortcut, "Alt+Space");
    EXPECT_EQ(stored->cancel_shortcut, "Escape");

    // The user changes to a combination nobody holds: the notice goes.
    f.store([](db::AppSettings& s) { s.main_shortcut = "Control+Alt+KeyD"; });
    ASSERT_TRUE(register_shortcuts(f.app));
    EXPECT_EQ(f.problems(), (Json {{"main", nullptr}, {"cancel", nullptr}}));
    EXPECT_EQ(f.announcements(), 2u);
}

TEST(HeldShortcuts, a_cancel_key_the_window_manager_holds_and_a_single_key_the_desktop_never_reports)
{
    Fixture f;
    ASSERT_TRUE(f.pool);
    f.store([](db::AppSettings& s) {
        s.main_shortcut = "Control+Alt+KeyD";
        s.cancel_shortcut = "Alt+Space";
    });
    ASSERT_TRUE(register_shortcuts(f.app));
    EXPECT_EQ(f.problems(), (Json {{"main", nullptr}, {"cancel", "taken"}}));
    EXPECT_FALSE(register_cancel_shortcut(f.app, "Alt+Space")) << "a recording cannot use it either";

    // Fn never reaches the X server; right Alt is watched through XInput2.
    f.store([](db::AppSettings& s) {
        s.main_shortcut = "Fn";
        s.cancel_shortcut = "Escape";
    });
    ASSERT_TRUE(register_shortcuts(f.app));
    EXPECT_EQ(f.problems(), (Json {{"main", "unwatched"}, {"cancel", nullptr}}));
    f.store([](db::AppSettings& s) { s.main_shortcut = "AltRight"; });
    ASSERT_TRUE(register_shortcuts(f.app));
    EXPECT_EQ(f.problems(), (Json {{"main", nullptr}, {"cancel", nullptr}}));
}

}  // namespace qv
