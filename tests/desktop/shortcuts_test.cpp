// Registration of the main shortcut from the settings, the hot-key handler's actions, capture mode and
// the run's cancel shortcut, over a fake grabber that accepts or refuses like the X server.
#include <gtest/gtest.h>

#include <set>

#include "db/mod.h"
#include "db/open.h"
#include "db/settings.h"
#include "desktop.h"
#include "language.h"
#include "log_capture.h"
#include "run_recorder.h"
#include "modifier_key/mod.h"
#include "shortcuts.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace qv {

namespace {

// Keeps the ids it has granted in a set and refuses what a real grab would refuse: a combination
// held elsewhere, or one registered twice. Tests compare that set with the registry's map, since
// the two must agree on which shortcuts are live.
class FakeGrabber : public platform::HotKeyGrabber {
public:
    std::mutex mutex;
    std::set<std::uint32_t> registered;
    // Ids a test declares as held by another application. Clearing the set plays that application
    // letting go.
    std::set<std::uint32_t> taken_elsewhere;
    // Counts the sweeps, so a test can tell a registration that stopped early from one that
    // released everything and started over.
    int unregister_all_calls {0};

    Result<void> register_hotkey(const Shortcut& s) override
    {
        std::lock_guard lock(mutex);
        // Tested before the insert, so a refused id never shows up in the registered set.
        if (taken_elsewhere.count(s.id)) return AppError::message("another application has taken this combination");
        if (!registered.insert(s.id).second) return AppError::message("this combination is registered already");
        return {};
    }
    Result<void> unregister_hotkey(const Shortcut& s) override
    {
        std::lock_guard lock(mutex);
        // Releasing an id that is not held is an error, not a silent success; erase returns 0 in
        // that case.
        if (!registered.erase(s.id)) return AppError::message("this combination is not registered");
        return {};
    }
    Result<void> unregister_all() override
    {
        std::lock_guard lock(mutex);
        ++unregister_all_calls;
        registered.clear();
        return {};
    }
};

// Drops the callback it is given, so no key event ever comes from it. Tests set whether access is
// granted and whether the listener can start, then look at the call counts.
class FakeKeys : public platform::RawKeyListener {
public:
    bool granted {true};
    bool startable {true};
    int requests {0};
    int starts {0};
    bool access_granted() override { return granted; }
    // Asking does not change the answer: with access denied it stays denied, and only the count
    // shows that the question was asked.
    bool request_access() override
    {
        ++requests;
        return granted;
    }
    bool start(Callback) override
    {
        ++starts;
        return startable;
    }
    void stop() override {}
};

// Puts the fakes into the app's services and keeps shared pointers to the same objects, so a test
// can change their behaviour between registrations. The recorder takes the place of the run
// operations, which lets a test check what a key press led to without any dictation.
struct Fixture {
    test::FakeApp app;
    std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
    std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
    ShortcutSettings settings;
    test::RunRecorder runs;

    Fixture()
    {
        // Several tests compare full error and log texts, so the language has to be fixed.
        set_ui_language(Language::English);
        desktop_services(app).hotkeys = grabber;
        desktop_services(app).key_listener = keys;
        runs.install(app);
    }
    // Reads the settings member at the time of each call, so changing it and registering again
    // plays a save in the settings. The loader holds a pointer to this fixture and must not
    // outlive it.
    ShortcutSettingsLoader loader()
    {
        return [this](App&) -> Result<ShortcutSettings> { return settings; };
    }
    // Returns a copy taken under the registry's lock, so the checks do not hold the lock while
    // other shortcut functions run.
    std::unordered_map<std::uint32_t, ShortcutAction> map()
    {
        auto& registry = app.managed<Registry>();
        std::lock_guard lock(registry.map_mutex);
        return registry.map;
    }
    // The handler for a key event is spawned, so the recorded calls are read only after the app
    // has gone idle. The list holds all calls since the fixture was built, not just the latest.
    std::vector<std::string> settle()
    {
        app.wait_idle();
        return runs.calls();
    }
    // Counts from the start of the fixture and is not reset, so tests expect running totals.
    std::size_t announcements() { return app.events_named("quorvane://data-changed").size(); }
};

// Only for texts that parse: the result is used without a check.
std::uint32_t id_of(const char* text)
{
    return parse_shortcut(text)->id;
}

// Gives nullopt for an id that is not in the map, where at() would throw.
std::optional<ShortcutAction> action_of(Fixture& f, std::uint32_t id)
{
    auto map = f.map();
    auto it = map.find(id);
    return it == map.end() ? std::nullopt : std::optional<ShortcutAction>(it->second);
}

}  // namespace

TEST(Shortcuts, the_default_combination_gets_one_main_entry)
{
    Fixture f;
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    auto map = f.map();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(id_of("Alt+Space")), ShortcutAction::Main);
    EXPECT_EQ(f.grabber->registered, std::set<std::uint32_t> {id_of("Alt+Space")});
    EXPECT_FALSE(single_key_listener().machine().config().key);
}

TEST(Shortcuts, registering_again_replaces_the_old_combination)
{
    Fixture f;
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    f.settings.main_shortcut = "  Control+Shift+KeyD ";
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    // Comparing the whole set also proves that Alt+Space was released.
    EXPECT_EQ(f.grabber->registered, std::set<std::uint32_t> {id_of("Control+Shift+KeyD")});
    EXPECT_EQ(f.map().size(), 1u);
    EXPECT_TRUE(f.map().count(id_of("Control+Shift+KeyD")));
}

TEST(Shortcuts, texts_that_do_not_parse_or_are_refused_are_logged_and_leave_no_shortcut)
{
    struct Case {
        const char* text;
        bool taken;
        const char* logged;
    };
    // The log shows the trimmed text: the setting has spaces around it, the message does not.
    const Case cases[] = {
        {" Alt+Spacebar ", false, "[quorvane_lib::shortcuts][WARN] Alt+Spacebar is not a valid shortcut: unknown key \"Spacebar\""},
        {"Alt+Space", true, "[quorvane_lib::shortcuts][WARN] could not register Alt+Space: another application has taken this combination"},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        Fixture f;
        // The default Alt+Space is registered first, so that each case has a working shortcut to
        // lose.
        ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
        // The id is computed only for the row whose text parses; the other row has none.
        if (c.taken) f.grabber->taken_elsewhere.insert(id_of(c.text));
        f.settings.main_shortcut = c.text;
        EXPECT_TRUE(register_shortcuts(f.app, f.loader())) << "a bad shortcut is no error of the registration";
        EXPECT_TRUE(f.map().empty()) << c.text;
        EXPECT_TRUE(f.grabber->registered.empty()) << "the earlier shortcut is released: " << c.text;
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

TEST(Shortcuts, an_empty_text_registers_nothing_and_logs_nothing)
{
    test::LogCapture log;
    Fixture f;
    f.settings.main_shortcut = "   ";
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    EXPECT_TRUE(f.map().empty());
    EXPECT_TRUE(f.grabber->registered.empty());
    // The log target "quorvane_lib::shortcuts" contains this word too, so any line from that
    // module would fail the check, whatever its message.
    EXPECT_EQ(log.text().find("shortcut"), std::string::npos) << log.text();
}

TEST(Shortcuts, a_single_key_starts_the_listener_and_asks_for_access_when_missing)
{
    Fixture f;
    f.keys->granted = false;
    // Main shortcut and activation; the spaces test that the name is trimmed before it is matched
    // as a single key.
    f.settings = {" AltRight ", "pushToTalk"};
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    EXPECT_TRUE(f.map().empty());
    EXPECT_TRUE(f.grabber->registered.empty());
    auto config = single_key_listener().machine().config();
    EXPECT_EQ(config.key, SingleKey::AltRight);
    EXPECT_TRUE(config.push_to_talk);
    EXPECT_FALSE(config.capture);
    // The listener is started even though access is denied, and access is asked for exactly once.
    EXPECT_EQ(f.keys->starts, 1);
    EXPECT_EQ(f.keys->requests, 1);

    // Back to a combination: the listener keeps running with no key configured.
    f.settings = {"Alt+Space", "toggle"};
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    EXPECT_FALSE(single_key_listener().machine().config().key);
    EXPECT_TRUE(single_key_listener().running());
}

TEST(Shortcuts, unreadable_settings_fail_the_registration_and_change_nothing)
{
    Fixture f;
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    auto failing = [](App&) -> Result<ShortcutSettings> { return AppError::db("disk I/O error"); };
    auto done = register_shortcuts(f.app, failing);
    ASSERT_FALSE(done);
    EXPECT_EQ(error_message(done.error()), "database error: disk I/O error");
    // The one sweep belongs to the first registration. The settings are read before anything is
    // released, so a failed read leaves the old shortcut working.
    EXPECT_EQ(f.grabber->unregister_all_calls, 1);
    EXPECT_EQ(f.map().size(), 1u);
}

TEST(Shortcuts, the_stored_settings_decide_what_is_registered_and_what_a_press_does)
{
    test::TempDir dir;
    Fixture f;
    auto pool = db::open_database(dir / "quorvane.sqlite3");
    ASSERT_TRUE(pool) << error_message(pool.error());
    // The calls below pass no loader, so the settings come from the database through this pool.
    f.app.state().pool = *pool;
    auto stored = db::default_settings();
    stored.main_shortcut = "Control+Alt+KeyR";
    stored.activation = "pushToTalk";
    ASSERT_TRUE(db::store_settings(**pool, stored));

    ASSERT_TRUE(register_shortcuts(f.app));
    EXPECT_EQ(f.grabber->registered, std::set<std::uint32_t> {id_of("Control+Alt+KeyR")});
    on_global_shortcut(f.app, id_of("Control+Alt+KeyR"), ShortcutState::Pressed);
    EXPECT_EQ(f.settle(), std::vector<std::string> {"start"});

    // A changed activation takes effect at the next event, without registering again.
    stored.activation = "toggle";
    ASSERT_TRUE(db::store_settings(**pool, stored));
    // By now the stored activation is "toggle", so the release does nothing and the next press
    // toggles. Had pushToTalk still applied, the calls would be start, finish, start.
    on_global_shortcut(f.app, id_of("Control+Alt+KeyR"), ShortcutState::Released);
    on_global_shortcut(f.app, id_of("Control+Alt+KeyR"), ShortcutState::Pressed);
    EXPECT_EQ(f.settle(), (std::vector<std::string> {"start", "toggle"}));
}

TEST(Shortcuts, the_start_up_task_logs_settings_it_cannot_read)
{
    test::LogCapture log;
    test::TempDir dir;
    Fixture f;
    auto pool = db::open_database(dir / "quorvane.sqlite3");
    ASSERT_TRUE(pool) << error_message(pool.error());
    f.app.state().pool = *pool;
    ASSERT_TRUE(register_shortcuts(f.app));
    auto connection = (*pool)->acquire();
    ASSERT_TRUE(connection);
    // Makes the next settings read fail while the shortcut registered above is still in place.
    ASSERT_TRUE(connection->execute("DROP TABLE settings"));

    // Returns nothing to check, so the log line is the only sign of the failure.
    register_shortcuts_at_startup(f.app);
    EXPECT_TRUE(log.contains("[quorvane_lib][ERROR] could not register the global shortcuts: database error: "))
        << log.text();
    EXPECT_EQ(f.map().size(), 1u) << "nothing was released";
}

TEST(Shortcuts, the_handler_turns_events_into_run_actions_by_activation)
{
    struct Case {
        ShortcutAction action;
        const char* activation;
        ShortcutState state;
        const char* run;  // "" for nothing
    };
    // The activation is matched exactly: "PushToTalk" with a capital P falls back to toggle.
    // Cancel ignores the activation and acts on the press only.
    const Case cases[] = {
        {ShortcutAction::Main, "toggle", ShortcutState::Pressed, "toggle"},
        {ShortcutAction::Main, "toggle", ShortcutState::Released, ""},
        {ShortcutAction::Main, "pushToTalk", ShortcutState::Pressed, "start"},
        {ShortcutAction::Main, "pushToTalk", ShortcutState::Released, "finish"},
        {ShortcutAction::Main, "PushToTalk", ShortcutState::Pressed, "toggle"},
        {ShortcutAction::Cancel, "pushToTalk", ShortcutState::Pressed, "cancel"},
        {ShortcutAction::Cancel, "toggle", ShortcutState::Released, ""},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so calls from an earlier row cannot be counted again.
        Fixture f;
        f.settings.activation = c.activation;
        handle_shortcut(f.app, c.action, c.state, f.loader());
        auto runs = f.settle();
        // Only the first call is compared; the next check rules out a second one.
        EXPECT_EQ(runs.empty() ? "" : runs.front(), c.run) << c.activation;
        EXPECT_LE(runs.size(), 1u);
    }
}

TEST(Shortcuts, handler_errors_are_logged)
{
    test::LogCapture log;
    Fixture f;
    // Replaces the recorder that the fixture installed, so this has to come after the fixture is
    // built.
    f.app.managed<RunControl>().toggle_run = [](App&) -> Result<void> {
        return AppError::message("A dictation run is already in progress.");
    };
    // Fails inside the run operation, while the second call already fails when the settings are
    // read. Both errors must reach the log with the same prefix.
    handle_shortcut(f.app, ShortcutAction::Main, ShortcutState::Pressed, f.loader());
    handle_shortcut(f.app, ShortcutAction::Main, ShortcutState::Pressed,
                    [](App&) -> Result<ShortcutSettings> { return AppError::db("locked"); });
    EXPECT_TRUE(log.contains("[quorvane_lib::shortcuts][ERROR] shortcut handler: A dictation run is already in progress."));
    EXPECT_TRUE(log.contains("[quorvane_lib::shortcuts][ERROR] shortcut handler: database error: locked"));
}

TEST(Shortcuts, events_of_unknown_ids_are_ignored_and_known_ones_spawn_the_handler)
{
    test::TempDir dir;
    Fixture f;
    auto pool = db::open_database(dir / "quorvane.sqlite3");
    ASSERT_TRUE(pool) << error_message(pool.error());
    f.app.state().pool = *pool;  // the stored defaults: "Alt+Space", toggle
    ASSERT_TRUE(register_shortcuts(f.app));
    // A valid combination that was not registered: its id is missing from the map, so no run
    // operation is called.
    on_global_shortcut(f.app, id_of("Control+KeyQ"), ShortcutState::Pressed);
    EXPECT_TRUE(f.settle().empty());
    on_global_shortcut(f.app, id_of("Alt+Space"), ShortcutState::Pressed);
    on_global_shortcut(f.app, id_of("Alt+Space"), ShortcutState::Released);
    auto runs = f.settle();
    // In toggle mode the press makes the one call and the release adds none.
    EXPECT_EQ(runs.size(), 1u);
}

TEST(Shortcuts, capture_mode_releases_everything_until_resumed)
{
    Fixture f;
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    // The spaces show that the cancel text is trimmed as well.
    ASSERT_TRUE(register_cancel_shortcut(f.app, " Escape "));
    EXPECT_EQ(f.map().size(), 2u);

    suspend_shortcuts(f.app);
    EXPECT_TRUE(f.map().empty());
    EXPECT_TRUE(f.grabber->registered.empty());
    // The remembered cancel shortcut is forgotten together with its grab, which is why resuming
    // does not bring it back.
    EXPECT_FALSE(f.app.managed<Registry>().temporary_shortcut);
    EXPECT_TRUE(single_key_listener().machine().config().capture);
    EXPECT_TRUE(single_key_listener().running());
    // Plays an event that arrives after the release: its id is no longer in the map, so nothing
    // runs.
    on_global_shortcut(f.app, id_of("Alt+Space"), ShortcutState::Pressed);
    EXPECT_TRUE(f.settle().empty());

    suspend_shortcuts(f.app);  // twice: nothing more changes
    EXPECT_TRUE(f.map().empty());

    ASSERT_TRUE(resume_shortcuts(f.app, f.loader()));
    EXPECT_FALSE(single_key_listener().machine().config().capture);
    EXPECT_EQ(f.map().size(), 1u) << "only the main shortcut comes back";
    EXPECT_TRUE(f.map().count(id_of("Alt+Space")));
}

TEST(Shortcuts, the_cancel_shortcut_is_added_and_released_and_never_doubles_the_main_one)
{
    Fixture f;
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    // The refused attempt must not overwrite the existing entry, or Alt+Space would cancel instead
    // of starting a run.
    EXPECT_FALSE(register_cancel_shortcut(f.app, "Alt+Space")) << "the same combination twice";
    EXPECT_EQ(f.map().at(id_of("Alt+Space")), ShortcutAction::Main);
    // A blank cancel text is refused here, whereas a blank main shortcut counts as a successful
    // registration of nothing.
    EXPECT_FALSE(register_cancel_shortcut(f.app, "  "));
    EXPECT_FALSE(register_cancel_shortcut(f.app, "Escape+Alt"));

    ASSERT_TRUE(register_cancel_shortcut(f.app, "Escape"));
    EXPECT_EQ(f.map().at(id_of("Escape")), ShortcutAction::Cancel);
    on_global_shortcut(f.app, id_of("Escape"), ShortcutState::Pressed);
    EXPECT_EQ(f.settle(), std::vector<std::string> {"cancel"});

    // Removes both the map entry and the grab, and leaves the main shortcut as it was.
    release_cancel_shortcut(f.app);
    EXPECT_FALSE(f.map().count(id_of("Escape")));
    EXPECT_FALSE(f.grabber->registered.count(id_of("Escape")));
    EXPECT_TRUE(f.map().count(id_of("Alt+Space")));
    release_cancel_shortcut(f.app);  // nothing left to release
}

TEST(Shortcuts, saving_during_a_recording_keeps_its_cancel_shortcut_until_the_run_releases_it)
{
    // What the settings say at the save: the main shortcut as it was, another one, or the very
    // combination the recording cancels with (which then cannot be both: the main one wins).
    struct Case {
        const char* main_after_save;
        bool cancel_kept;
    } cases[] = {{"Alt+Space", true}, {"Control+Shift+KeyD", true}, {"Escape", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main_after_save);
        Fixture f;
        ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
        ASSERT_TRUE(register_cancel_shortcut(f.app, "Escape"));
        f.settings.main_shortcut = c.main_after_save;
        // Registers anew while the cancel shortcut is held. The old main grab has to go, but the
        // cancel grab must still be there afterwards unless the new main shortcut needs the same
        // id.
        ASSERT_TRUE(register_shortcuts(f.app, f.loader()));

        auto main_id = id_of(c.main_after_save);
        EXPECT_EQ(action_of(f, main_id), ShortcutAction::Main);
        EXPECT_TRUE(f.grabber->registered.count(main_id));
        // In the Escape row the id belongs to the main shortcut, so there is no cancel entry left
        // to check.
        if (c.cancel_kept) {
            EXPECT_EQ(action_of(f, id_of("Escape")), ShortcutAction::Cancel);
            EXPECT_TRUE(f.grabber->registered.count(id_of("Escape")));
            on_global_shortcut(f.app, id_of("Escape"), ShortcutState::Pressed);
            EXPECT_EQ(f.settle(), std::vector<std::string> {"cancel"}) << "Escape still cancels the recording";
        }

        release_cancel_shortcut(f.app);
        EXPECT_EQ(f.map().size(), 1u);
        EXPECT_EQ(action_of(f, main_id), ShortcutAction::Main) << "the run's release leaves the main shortcut alone";
        // Matters most in the Escape row: a release going by the remembered id alone would take
        // away the main shortcut, which now has that id.
        EXPECT_EQ(f.grabber->registered, std::set<std::uint32_t> {main_id});
    }
}

TEST(Shortcuts, what_could_not_be_set_up_is_kept_for_the_page_and_announced_when_it_changes)
{
    // One registration: the two shortcut texts, the combinations held by others, whether the key
    // listener starts, and the JSON the page should get.
    struct Case {
        const char* main;
        std::optional<std::string> cancel;
        std::vector<const char*> taken_elsewhere;
        bool listener_starts;
        Json expected;
    };
    // JSON null stands for a shortcut without a problem.
    const auto none = Json(nullptr);
    // The two shortcuts are judged separately: a taken Alt+Space leaves cancel without a problem,
    // and the other way round. A text that does not parse is "unusable", and a single key whose
    // listener does not start is "unwatched".
    const Case cases[] = {
        {"Alt+Space", "Escape", {"Alt+Space"}, true, {{"main", "taken"}, {"cancel", none}}},
        {"Alt+Space", "Escape", {"Escape"}, true, {{"main", none}, {"cancel", "taken"}}},
        {" Alt+Spacebar ", "Alt+Spacebar", {}, true, {{"main", "unusable"}, {"cancel", "unusable"}}},
        {"ControlRight", std::nullopt, {}, false, {{"main", "unwatched"}, {"cancel", none}}},
        {"ControlRight", "Escape", {}, true, {{"main", none}, {"cancel", none}}},
        // The main shortcut's own combination as cancel key: the main shortcut stops the recording.
        {"Alt+Space", "Alt+Space", {}, true, {{"main", none}, {"cancel", none}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Set before the first registration, so that one already meets the refusal.
        for (auto text : c.taken_elsewhere) f.grabber->taken_elsewhere.insert(id_of(text));
        f.keys->startable = c.listener_starts;
        f.settings = {c.main, "toggle", c.cancel};
        ASSERT_TRUE(register_shortcuts(f.app, f.loader())) << c.main;
        EXPECT_EQ(shortcut_problems_to_json(shortcut_problems(f.app)), c.expected) << c.main;
        // The state before any registration counts as free of problems, so a first registration
        // that finds none announces nothing.
        bool any = c.expected["main"] != none || c.expected["cancel"] != none;
        EXPECT_EQ(f.announcements(), any ? 1u : 0u) << c.main;
        // Registering also tries the cancel key and then lets it go, so at most the main grab
        // remains. Rows with a single key or a refused main shortcut end with none.
        EXPECT_TRUE(f.grabber->registered.size() <= 1) << "the cancel key is given back after the test: " << c.main;

        // The same outcome again is not announced again.
        ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
        EXPECT_EQ(f.announcements(), any ? 1u : 0u) << c.main;
    }

    // The other application lets go: the next registration clears the notice and says so.
    Fixture f;
    f.grabber->taken_elsewhere.insert(id_of("Alt+Space"));
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    f.grabber->taken_elsewhere.clear();
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    EXPECT_EQ(shortcut_problems(f.app), ShortcutProblems {});
    // One announcement when the problem appeared and one when it went away.
    EXPECT_EQ(f.announcements(), 2u);
    for (const auto& event : f.app.events_named("quorvane://data-changed")) EXPECT_EQ(event.payload, "shortcuts");
}

TEST(Shortcuts, a_recording_whose_cancel_key_is_taken_notes_it_and_a_later_success_clears_it)
{
    Fixture f;
    ASSERT_TRUE(register_shortcuts(f.app, f.loader()));
    // Taken only after the main registration, so the problem is first met when the recording asks
    // for its cancel key.
    f.grabber->taken_elsewhere.insert(id_of("Escape"));
    EXPECT_FALSE(register_cancel_shortcut(f.app, "Escape"));
    // The attempt made for a recording updates the same record that registering from the settings
    // fills, so the page learns of it without a new save.
    EXPECT_EQ(shortcut_problems(f.app).cancel, ShortcutProblem::Taken);
    EXPECT_EQ(f.announcements(), 1u);

    f.grabber->taken_elsewhere.clear();
    ASSERT_TRUE(register_cancel_shortcut(f.app, "Escape"));
    EXPECT_EQ(shortcut_problems(f.app).cancel, ShortcutProblem::Working);
    // The success changes the record from taken to working, and that change is announced as well.
    EXPECT_EQ(f.announcements(), 2u);
}

}  // namespace qv
