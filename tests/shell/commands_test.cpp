// The dispatcher and the shell's own command bodies, on the test application handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "commands.h"
#include "language.h"
#include "support/fake_app.h"

namespace {

using qv::CommandRequest;
using qv::Json;
using qv::Reply;
using qv::Result;

struct Answer {
    bool called {false};
    std::optional<Result<Reply>> reply;
    std::thread::id thread;
};

bool dispatch(qv::test::FakeApp& app, const qv::CommandTable& table, CommandRequest call, Answer& answer)
{
    return qv::invoke_handler(app, table, std::move(call), [&answer](Result<Reply> reply) {
        answer.called = true;
        answer.thread = std::this_thread::get_id();
        answer.reply.emplace(std::move(reply));
    });
}

CommandRequest named(const std::string& name)
{
    CommandRequest call;
    call.command = name;
    call.window_label = "main";
    return call;
}

TEST(Dispatcher, the_table_holds_the_commands_with_their_modes)
{
    qv::CommandTable table;
    const std::set<std::string> sync {"app_version", "system_language", "show_main_window", "hide_main_window",
                                      "audio_devices", "pending_update", "open_keyboard_settings",
                                      "input_monitoring_missing", "restart_to_update", "start_mic_check",
                                      "stop_mic_check", "provider_presets", "current_status",
                                      "request_input_monitoring", "globe_key_taken", "single_key_from_window",
                                      "shortcut_problems"};
    EXPECT_EQ(table.entries().size(), 70u);
    for (const auto& [name, entry] : table.entries())
        EXPECT_EQ(entry.mode == qv::CommandMode::Sync, sync.count(name) == 1) << name;
    EXPECT_FALSE(table.set_body("App_version", [](qv::App&, const CommandRequest&) { return qv::json_reply(1); }));
}

TEST(Dispatcher, runs_sync_bodies_on_the_calling_thread_and_async_ones_as_tasks)
{
    qv::test::FakeApp app;
    qv::CommandTable table;
    auto echo = [](qv::App&, const CommandRequest& call) { return qv::json_reply(call.command); };
    table.set_body("current_status", echo);
    table.set_body("get_settings", echo);

    Answer sync;
    ASSERT_TRUE(dispatch(app, table, named("current_status"), sync));
    EXPECT_TRUE(sync.called) << "a sync body answered after the dispatcher returned";
    EXPECT_EQ(sync.thread, std::this_thread::get_id());

    Answer async;
    ASSERT_TRUE(dispatch(app, table, named("get_settings"), async));
    ASSERT_TRUE(app.wait_idle());
    ASSERT_TRUE(async.called);
    EXPECT_NE(async.thread, std::this_thread::get_id());
    EXPECT_EQ(std::get<Json>(**async.reply), "get_settings");
}

TEST(Dispatcher, leaves_unknown_and_unregistered_names_unanswered_and_answers_a_throwing_body)
{
    qv::test::FakeApp app;
    qv::CommandTable table;
    table.set_body("current_status", [](qv::App&, const CommandRequest&) -> Result<Reply> {
        throw std::runtime_error("surprise");
    });
    for (const char* name : {"Current_status", "current_status ", "toggle_dictation", ""}) {
        Answer answer;
        EXPECT_FALSE(dispatch(app, table, named(name), answer)) << name;
        EXPECT_FALSE(answer.called) << name;
    }
    EXPECT_EQ(qv::command_not_found("toggle_dictation"), "Command toggle_dictation not found");
    EXPECT_EQ(qv::command_not_allowed("shell:set_size"), "Command shell:set_size not allowed by ACL");

    Answer thrown;
    ASSERT_TRUE(dispatch(app, table, named("current_status"), thrown));
    ASSERT_TRUE(thrown.called);
    ASSERT_FALSE(*thrown.reply);
    EXPECT_EQ(qv::error_message(thrown.reply->error()), "command current_status failed: surprise");
}

TEST(ShellCommands, answer_the_version_the_language_and_drive_the_main_window)
{
    qv::test::FakeApp app;
    qv::CommandTable table;
    qv::register_all_commands(table);
    auto run = [&](const char* name) {
        Answer answer;
        EXPECT_TRUE(dispatch(app, table, named(name), answer)) << name;
        EXPECT_TRUE(answer.called && *answer.reply) << name;
        return std::get<Json>(**answer.reply);
    };
    EXPECT_EQ(run("app_version"), "0.2.3");
    setenv("LANGUAGE", "zh_CN:en", 1);
    EXPECT_EQ(run("system_language"), "zh");
    setenv("LANGUAGE", "fr:de", 1);
    setenv("LC_ALL", "", 1);
    setenv("LANG", "C", 1);
    EXPECT_EQ(run("system_language"), "en");
    EXPECT_EQ(run("show_main_window"), nullptr);
    EXPECT_EQ(run("hide_main_window"), nullptr);
    EXPECT_EQ(run("open_keyboard_settings"), nullptr);
    EXPECT_EQ(app.calls(), (std::vector<std::string> {"show_main_window", "hide_main_window"}));
}

}  // namespace
