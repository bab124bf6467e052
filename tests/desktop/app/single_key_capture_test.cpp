// The built app in its own window: the user opens the shortcut capture from the keyboard (the palette,
// Ctrl+K, "genggai" leaves the search and "Change the shortcut", Down, Enter) and presses right Ctrl,
// right Alt or right Super alone, typed with XTest by keycode. The stored main shortcut must become
// that single key.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "build_config.h"
#include "db/mod.h"
#include "db/open.h"
#include "db/settings.h"
#include "support/process.h"
#include "support/xtest_keyboard.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr unsigned control_r = 105, alt_r = 108, super_r = 134;

std::filesystem::path database_file()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    return std::filesystem::path(data ? data : "") / build::identifier / "quorvane.sqlite3";
}

}  // namespace

TEST(AppShortcutCapture, a_right_hand_modifier_pressed_alone_in_the_window_becomes_the_shortcut)
{
    auto path = database_file();
    std::filesystem::create_directories(path.parent_path());
    auto pool = db::open_database(path);
    ASSERT_TRUE(pool) << error_message(pool.error());
    {
        // A returning user: no tour in front of the page.
        auto settings = db::default_settings();
        settings.tour_done = true;
        settings.theme = "light";
        settings.language = "en";
        ASSERT_TRUE(db::store_settings(**pool, settings));
    }
    auto stored_shortcut = [&] { return db::load_settings(**pool).value().main_shortcut; };

    test::Child app({QV_APP_BINARY}, {{"LANGUAGE", "en"}});
    ASSERT_TRUE(app.wait_for_line("page loaded in the window main", 60s)) << "the page did not load";
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.display);

    struct Case {
        unsigned keycode;
        const char* expected;
    };
    for (auto c : {Case {control_r, "ControlRight"}, Case {alt_r, "AltRight"}, Case {super_r, "MetaRight"}}) {
        // The page may still be rendering its first frame: open the capture until the back end says it
        // records (each try is the same few keys; a palette left open is closed by the next Escape).
        bool capturing = false;
        for (int attempt = 0; attempt < 12 && !capturing; ++attempt) {
            // A click on an empty spot of the page: the window (at the screen's corner, no window
            // manager) takes the keyboard focus.
            keyboard.click_at(20, 600);
            keyboard.tap(keyboard.code(XK_Escape));
            keyboard.chord(XK_Control_L, XK_k);
            keyboard.type("genggai");
            keyboard.tap(keyboard.code(XK_Down));
            keyboard.tap(keyboard.code(XK_Return));
            capturing = app.wait_for_line("shortcuts suspended while the page records one", 5s).has_value();
        }
        ASSERT_TRUE(capturing) << "the capture did not start";

        keyboard.tap(c.keycode);
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (stored_shortcut() != c.expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(stored_shortcut(), c.expected);
    }
    app.signal(SIGTERM);
    EXPECT_TRUE(app.wait(30s));
}

}  // namespace qv
