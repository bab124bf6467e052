// The tray's logic against a fake tray: looks, tooltips and item texts following the run's status,
// the menu actions and the update item.
#include <gtest/gtest.h>

#include <atomic>

#include "hooks.h"
#include "language.h"
#include "log.h"
#include "support/temp_dir.h"
#include "support/fake_app.h"
#include "tray.h"

namespace {

using qv::Json;
using qv::TrayEntry;
using qv::TrayLook;

// Runs the tray functions against a fake backend that keeps its menu, tooltip and looks in plain
// fields the tests can read. The fixture builds the tray before each test, so every test starts
// from the English start-up menu. From there a test sends a status, a menu id or an update version
// through the qv functions and compares what reached the fake tray with what the fake app
// recorded. The dictation label depends on a capture flag read through a hook, so a test sets
// `capturing` before the call that should see it.
class FakeTray : public qv::TrayBackend {
public:
    std::vector<TrayEntry> menu;
    std::vector<TrayLook> looks;
    std::string tooltip;
    bool dark {false};
    bool fail_inserts {false};

    qv::Result<void> build(const std::vector<TrayEntry>& entries, const std::string& text) override
    {
        menu = entries;
        tooltip = text;
        return {};
    }
    qv::Result<void> set_look(TrayLook look) override
    {
        // Looks are appended, so a test can check the whole sequence of changes and not just the
        // last one.
        looks.push_back(look);
        return {};
    }
    qv::Result<void> set_tooltip(const std::string& text) override
    {
        tooltip = text;
        return {};
    }
    // Changes the first entry with this id in place. An id that is not in the menu is an error, as
    // "update" would be before its item is inserted.
    qv::Result<void> set_item_text(std::string_view id, const std::string& text) override
    {
        for (auto& entry : menu)
            if (entry.id == id) {
                entry.text = text;
                return {};
            }
        return qv::AppError::shell("no such item");
    }
    // Inserts before `index`, which must not exceed the menu's size. A refusal is decided first
    // and leaves the menu untouched.
    qv::Result<void> insert_entry(std::size_t index, const TrayEntry& entry) override
    {
        if (fail_inserts) return qv::AppError::shell("the menu refused the item");
        menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(index), entry);
        return {};
    }
    bool main_window_dark() override { return dark; }

    // A missing id gives "(none)", so a comparison fails with readable text, and a test can also
    // check that an item is absent.
    std::string text_of(std::string_view id) const
    {
        for (const auto& entry : menu)
            if (entry.id == id) return entry.text;
        return "(none)";
    }
    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        // Entries without an id appear as "-", which keeps their position visible in the expected
        // lists.
        for (const auto& entry : menu) out.push_back(entry.id.empty() ? "-" : entry.id);
        return out;
    }
};

struct TrayFixture : ::testing::Test {
    qv::test::FakeApp app;
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::atomic<bool> capturing {false};

    void SetUp() override
    {
        qv::set_ui_language(qv::Language::English);
        // The hook reads the flag at each call, so a test changes the answer just by assigning
        // `capturing`.
        app.managed<qv::ShellHooks>().set_capturing([this](qv::App&) { return capturing.load(); });
        auto built = qv::build_tray(app, tray);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a
        // half-built tray.
        ASSERT_TRUE(built);
    }

    void status(const char* stage) { qv::on_status_event(app, Json {{"stage", stage}, {"message", nullptr}, {"code", nullptr}}); }
};

TEST_F(TrayFixture, is_built_with_the_start_up_menu_idle_and_ready)
{
    EXPECT_EQ(tray->ids(), (std::vector<std::string> {"open", "settings", "dictate", "-", "quit"}));
    EXPECT_EQ(tray->text_of("open"), "Open Quorvane");
    EXPECT_EQ(tray->text_of("settings"), "Settings");
    EXPECT_EQ(tray->menu[1].accelerator, "<Primary>comma");
    EXPECT_EQ(tray->text_of("dictate"), "Start dictation");
    EXPECT_EQ(tray->text_of("quit"), "Quit Quorvane");
    EXPECT_EQ(tray->tooltip, "Quorvane — ready");
}

TEST_F(TrayFixture, follows_a_sequence_of_statuses)
{
    struct Step {
        const char* stage;
        bool capturing;
        const char* icon_call;
        const char* tooltip;
        const char* dictate;
    };
    const Step steps[] = {
        {"recording", true, "tray_icon:recording", "Quorvane — listening", "Stop dictation"},
        {"transcribing", false, "tray_icon:idle", "Quorvane — transcribing", "Start dictation"},
        {"done", false, "tray_icon:idle", "Quorvane — done", "Start dictation"},
        {"idle", false, "tray_icon:idle", "Quorvane — ready", "Start dictation"},
        // The text follows the capture flag, the look follows the stage.
        {"recording", false, "tray_icon:recording", "Quorvane — listening", "Start dictation"},
        {"error", false, "tray_icon:idle", "Quorvane — something went wrong", "Start dictation"},
    };
    for (const auto& step : steps) {
        // Drops the calls of the previous step, so the comparison below proves that one status
        // makes exactly one icon call.
        app.clear_records();
        capturing = step.capturing;
        status(step.stage);
        EXPECT_EQ(app.calls(), std::vector<std::string> {step.icon_call}) << step.stage;
        EXPECT_EQ(tray->tooltip, step.tooltip) << step.stage;
        EXPECT_EQ(tray->text_of("dictate"), step.dictate) << step.stage;
    }
}

TEST_F(TrayFixture, ignores_payloads_that_are_not_a_status)
{
    // Leaves the tray at "Stop dictation" and listening, then turns the flag off. A payload
    // wrongly taken as a status would now flip the item to "Start dictation" and be noticed.
    capturing = true;
    status("recording");
    auto menu = tray->menu;
    auto tooltip = tray->tooltip;
    capturing = false;
    app.clear_records();
    // Covers a wrong outer type, a missing, unknown, wrongly cased or non-string stage, and a
    // valid stage spoiled by a message or code of the wrong type.
    const Json malformed[] = {
        Json("recording"),
        Json::array({"recording"}),
        Json::object(),
        Json {{"stage", "paused"}},
        Json {{"stage", "Recording"}},
        Json {{"stage", 1}},
        Json {{"stage", "idle"}, {"message", 3}},
        Json {{"stage", "idle"}, {"code", Json::object()}},
        Json(nullptr),
    };
    for (const auto& payload : malformed) qv::on_status_event(app, payload);
    EXPECT_TRUE(app.calls().empty());
    EXPECT_EQ(tray->menu[2].text, menu[2].text);
    EXPECT_EQ(tray->tooltip, tooltip);

    // Absent fields and unknown extra keys are accepted, but text after the closing brace is not.
    EXPECT_TRUE(qv::status_from_text(R"({"stage":"done","message":"hi"})"));
    EXPECT_FALSE(qv::status_from_text(R"({"stage":"done"} trailing)"));
    EXPECT_FALSE(qv::status_from_text("not json"));
    auto full = qv::status_from_text(R"({"stage":"error","message":"m","code":"quota_exhausted","extra":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->stage, qv::Stage::Error);
    EXPECT_EQ(full->code, "quota_exhausted");
}

TEST_F(TrayFixture, speaks_chinese_when_the_interface_does)
{
    qv::set_ui_language(qv::Language::Chinese);
    status("error");
    EXPECT_EQ(tray->tooltip, "言舟 · 出错了");
    capturing = true;
    // Relabelling takes the tooltip from the capture flag, not from the last status: after "error"
    // with the flag on, it reads as recording.
    qv::relabel_tray(app);
    EXPECT_EQ(tray->text_of("open"), "打开言舟");
    EXPECT_EQ(tray->text_of("settings"), "设置");
    EXPECT_EQ(tray->text_of("dictate"), "停止语音输入");
    EXPECT_EQ(tray->text_of("quit"), "退出言舟");
    EXPECT_EQ(tray->tooltip, "言舟 · 录音中");
    // The language outlives the fixture, so it is put back for tests that run later in the same
    // process.
    qv::set_ui_language(qv::Language::English);
}

TEST_F(TrayFixture, the_recording_look_is_white_on_a_dark_main_window)
{
    qv::set_tray_icon(app, qv::TrayIcon::Recording);
    // The dark setting is looked up again for each recording look, and the idle look stays the
    // same on a dark window.
    tray->dark = true;
    qv::set_tray_icon(app, qv::TrayIcon::Recording);
    qv::set_tray_icon(app, qv::TrayIcon::Idle);
    EXPECT_EQ(tray->looks, (std::vector<TrayLook> {TrayLook::RecordingBlack, TrayLook::RecordingWhite, TrayLook::Idle}));
}

TEST_F(TrayFixture, the_update_item_is_added_once_at_the_top)
{
    qv::add_update_item(app, "0.3.0");
    // The second call changes nothing: the five entries grow to seven once, and the text keeps
    // 0.3.0.
    qv::add_update_item(app, "0.3.1");
    EXPECT_EQ(tray->ids(), (std::vector<std::string> {"update", "-", "open", "settings", "dictate", "-", "quit"}));
    EXPECT_EQ(tray->text_of("update"), "Restart to update to 0.3.0");
    qv::set_ui_language(qv::Language::Chinese);
    // The version has to be remembered from the insertion, since relabelling is not given one.
    qv::relabel_tray(app);
    EXPECT_EQ(tray->text_of("update"), "重启以更新到 0.3.0");
    qv::set_ui_language(qv::Language::English);
}

TEST_F(TrayFixture, a_refused_update_item_is_not_recorded_so_a_later_call_tries_again)
{
    tray->fail_inserts = true;
    qv::add_update_item(app, "0.3.0");
    EXPECT_EQ(tray->text_of("update"), "(none)");
    tray->fail_inserts = false;
    qv::add_update_item(app, "0.3.0");
    EXPECT_EQ(tray->text_of("update"), "Restart to update to 0.3.0");
}

TEST_F(TrayFixture, menu_items_open_navigate_dictate_restart_and_quit)
{
    qv::test::TempDir logs;
    ASSERT_TRUE(qv::log::Logger::global().configure(qv::log::app_config(logs.path())));
    std::atomic<int> toggles {0}, restarts {0};
    auto& hooks = app.managed<qv::ShellHooks>();
    // The toggle counts the call and then fails, so the test sees both that it ran and that its
    // error reaches the log.
    hooks.set_toggle_run([&](qv::App&) -> qv::Result<void> {
        ++toggles;
        return qv::AppError::message("A dictation run is already in progress.");
    });
    hooks.set_restart_for_update([&](qv::App&) { ++restarts; });

    qv::on_tray_menu_event(app, "open");
    qv::on_tray_menu_event(app, "settings");
    qv::on_tray_menu_event(app, "dictate");
    // Lets the work started by "dictate" finish before its count and log line are checked.
    ASSERT_TRUE(app.wait_idle());
    qv::on_tray_menu_event(app, "update");
    qv::on_tray_menu_event(app, "unknown");
    qv::on_tray_menu_event(app, "quit");

    // Both "open" and "settings" show the window, while "dictate", "update" and the unknown id add
    // no call.
    EXPECT_EQ(app.calls(), (std::vector<std::string> {"show_main_window", "show_main_window", "quit:0"}));
    auto navigate = app.events_named("quorvane://navigate");
    ASSERT_EQ(navigate.size(), 1u);
    EXPECT_EQ(navigate[0].target, "main");
    EXPECT_EQ(navigate[0].payload, "settings");
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(restarts, 1);
    // Pushes pending log lines to the file before it is read back.
    qv::log::Logger::global().flush();
    EXPECT_NE(qv::test::read_file(logs / "Quorvane.log")
                  .find("[quorvane_lib::tray][ERROR] tray dictation: A dictation run is already in progress."),
              std::string::npos);
}

}  // namespace
