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

// What one dispatch left behind. `called` stays false when nobody answered; `reply` wraps a Result
// in an optional, so a test reads the value with two stars: the first opens the optional, the
// second the Result.
struct Answer {
    bool called {false};
    std::optional<Result<Reply>> reply;
    std::thread::id thread;
};

// Answers whether the dispatcher took the call on, which is not whether it succeeded: a refused
// call or a throwing body also gives true, with an error in `answer`. The callback holds `answer`
// by reference, so for an async command the caller must keep it alive and call wait_idle() before
// reading it.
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
    // The 18 commands that run on the calling thread; the other 53 of the 71 must be async.
    const std::set<std::string> sync {"app_version", "system_language", "show_main_window", "hide_main_window",
                                      "audio_devices", "pending_update", "open_keyboard_settings",
                                      "input_monitoring_missing", "restart_to_update", "start_mic_check",
                                      "stop_mic_check", "provider_presets", "current_status",
                                      "request_input_monitoring", "globe_key_taken", "single_key_from_window",
                                      "shortcut_problems", "restate_error"};
    // The loop below looks only at the entries there are, so a command lost from the table, or a
    // new async one, would pass it; the count catches both.
    EXPECT_EQ(table.entries().size(), 71u);
    for (const auto& [name, entry] : table.entries())
        EXPECT_EQ(entry.mode == qv::CommandMode::Sync, sync.count(name) == 1) << name;
    // A body can be set only for a name the table holds, and the match minds the case:
    // "App_version" is not "app_version".
    EXPECT_FALSE(table.set_body("App_version", [](qv::App&, const CommandRequest&) { return qv::json_reply(1); }));
}

TEST(Dispatcher, runs_sync_bodies_on_the_calling_thread_and_async_ones_as_tasks)
{
    qv::test::FakeApp app;
    qv::CommandTable table;
    // Answers the command's own name, so that the reply shows which request reached the body.
    auto echo = [](qv::App&, const CommandRequest& call) { return qv::json_reply(call.command); };
    table.set_body("current_status", echo);
    table.set_body("get_settings", echo);

    Answer sync;
    ASSERT_TRUE(dispatch(app, table, named("current_status"), sync));
    // There is no wait_idle() before this check: a sync answer must be there by the time
    // dispatch() returns.
    EXPECT_TRUE(sync.called) << "a sync body answered after the dispatcher returned";
    EXPECT_EQ(sync.thread, std::this_thread::get_id());

    Answer async;
    ASSERT_TRUE(dispatch(app, table, named("get_settings"), async));
    // The task writes into `async` from another thread, so it has to be finished before the fields
    // are read.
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
    // Only current_status has a body here. A change of case or a trailing space makes another
    // name, as matching is exact, and toggle_dictation was given no body. For these the callback
    // is never run, so a caller that gets false has to answer the page itself.
    for (const char* name : {"Current_status", "current_status ", "toggle_dictation", ""}) {
        Answer answer;
        EXPECT_FALSE(dispatch(app, table, named(name), answer)) << name;
        EXPECT_FALSE(answer.called) << name;
    }
    EXPECT_EQ(qv::command_not_found("toggle_dictation"), "Command toggle_dictation not found");
    EXPECT_EQ(qv::command_not_allowed("shell:set_size"), "Command shell:set_size not allowed by ACL");

    Answer thrown;
    // The exception does not leave the dispatcher: the call counts as taken on, and its reply is
    // an error built from the command's name and the exception's what().
    ASSERT_TRUE(dispatch(app, table, named("current_status"), thrown));
    ASSERT_TRUE(thrown.called);
    ASSERT_FALSE(*thrown.reply);
    EXPECT_EQ(qv::error_message(thrown.reply->error()), "command current_status failed: surprise");
}

// A command that runs on the main thread takes a few words: a call carrying more is refused before its
// body runs, in the interface language, so that no page can hold up the windows with what it sends.
TEST(Dispatcher, refuses_a_sync_call_whose_arguments_pass_the_bound_before_its_body_runs)
{
    qv::test::FakeApp app;
    qv::CommandTable table;
    // Counts the bodies run across the three commands, which share one lambda; this tells a
    // refusal before the body from an error after it.
    int bodies = 0;
    auto counted = [&bodies](qv::App&, const CommandRequest&) -> Result<Reply> {
        ++bodies;
        return qv::json_reply(nullptr);
    };
    table.set_body("restate_error", counted);
    table.set_body("single_key_from_window", counted);
    table.set_body("copy_text", counted);
    const std::size_t bound = qv::max_sync_arguments;
    auto call = [](const char* name, Json args) {
        auto request = named(name);
        request.args = std::move(args);
        return request;
    };
    // `refused` tells both what the reply must be and how often the body may run: not at all, or
    // once.
    struct Case {
        const char* name;
        CommandRequest request;
        bool refused;
    };
    // The sizes show what is counted. A text of `bound` - 100 leaves room for the field names and
    // the language; one of exactly `bound` bytes goes over because those count too. A long key
    // name and a list of many one-digit numbers are refused as well, so neither keys nor nested
    // values escape the measure. The last case has the same 4 MiB text as the second but passes,
    // since copy_text is async and the bound does not apply to it.
    const Case cases[] = {
        {"a failure text well within the bound", call("restate_error", {{"text", std::string(bound - 100, 'x')}, {"language", "en"}}), false},
        {"a failure text of 4 MiB", call("restate_error", {{"text", std::string(4 << 20, 'x')}, {"language", "en"}}), true},
        {"a text one byte past the bound", call("restate_error", {{"text", std::string(bound, 'x')}, {"language", "en"}}), true},
        {"a long key name", call("single_key_from_window", {{std::string(bound, 'k'), true}, {"code", "AltRight"}}), true},
        {"a long list of small values", call("single_key_from_window", {{"code", Json(std::vector<int>(bound, 1))}}), true},
        {"an async command's long text", call("copy_text", {{"text", std::string(4 << 20, 'x')}}), false},
    };
    for (auto language : {qv::Language::English, qv::Language::Chinese}) {
        qv::set_ui_language(language);
        for (const auto& c : cases) {
            // Six cases in two languages share the counter, so each starts again from zero.
            bodies = 0;
            Answer answer;
            ASSERT_TRUE(dispatch(app, table, c.request, answer)) << c.name;
            // Needed for copy_text, whose body runs as a task; the sync cases have their answer
            // already.
            ASSERT_TRUE(app.wait_idle());
            ASSERT_TRUE(answer.called) << c.name;
            EXPECT_EQ(bodies, c.refused ? 0 : 1) << c.name;
            if (!c.refused) {
                EXPECT_TRUE(*answer.reply) << c.name;
                continue;
            }
            ASSERT_FALSE(*answer.reply) << c.name;
            EXPECT_EQ(qv::error_message(answer.reply->error()),
                      language == qv::Language::English
                          ? fmt::format("The request was refused: the arguments of {} are larger than 64 KiB.", c.request.command)
                          : fmt::format("请求被拒绝：{} 的参数超过 64 KiB", c.request.command))
                << c.name;
        }
    }
    // The language outlives the test, and the last round leaves it at Chinese.
    qv::set_ui_language(qv::Language::English);
}

TEST(ShellCommands, answer_the_version_the_language_and_drive_the_main_window)
{
    qv::test::FakeApp app;
    qv::CommandTable table;
    qv::register_all_commands(table);
    // Fit only for sync commands: it reads the reply straight after dispatch(), without waiting
    // for tasks.
    auto run = [&](const char* name) {
        Answer answer;
        EXPECT_TRUE(dispatch(app, table, named(name), answer)) << name;
        EXPECT_TRUE(answer.called && *answer.reply) << name;
        return std::get<Json>(**answer.reply);
    };
    EXPECT_EQ(run("app_version"), "0.2.3");
    // The first entry of the list decides: "zh_CN:en" gives "zh" although English is named too.
    setenv("LANGUAGE", "zh_CN:en", 1);
    EXPECT_EQ(run("system_language"), "zh");
    // With only French and German listed and the C locale in LANG, the answer is "en". That it
    // differs from the one before shows that the environment is read anew on each call.
    setenv("LANGUAGE", "fr:de", 1);
    setenv("LC_ALL", "", 1);
    setenv("LANG", "C", 1);
    EXPECT_EQ(run("system_language"), "en");
    EXPECT_EQ(run("show_main_window"), nullptr);
    EXPECT_EQ(run("hide_main_window"), nullptr);
    EXPECT_EQ(run("open_keyboard_settings"), nullptr);
    // The order counts, and the keyboard settings leave no entry: of the commands run here only
    // the two window ones are recorded by the handle.
    EXPECT_EQ(app.calls(), (std::vector<std::string> {"show_main_window", "hide_main_window"}));
}

// A failure the page shows, worded again for the language the page now shows, whatever the back end's
// language of the moment.
TEST(ShellCommands, word_a_failure_again_in_the_language_asked_for)
{
    qv::test::FakeApp app;
    qv::CommandTable table;
    qv::register_all_commands(table);
    qv::set_ui_language(qv::Language::English);
    // Sends one failure text through the dispatcher and hands the reply out by move, as the Answer
    // ends with the lambda. No wait is needed because restate_error is a sync command.
    auto restate = [&](const std::string& text, const std::string& language) -> Result<Reply> {
        auto call = named("restate_error");
        call.args = {{"text", text}, {"language", language}};
        Answer answer;
        EXPECT_TRUE(dispatch(app, table, call, answer));
        EXPECT_TRUE(answer.called);
        return std::move(*answer.reply);
    };
    // One failure in both wordings, used in both directions below: the prefix and the sentence
    // change with the language, while the address inside is carried over as it stands.
    const std::string refused_en =
        "network error: Could not connect to 127.0.0.1:18477. Check that the service is running and that the address is right.";
    const std::string refused_zh = "网络出错：无法连接到 127.0.0.1:18477，请确认服务正在运行、地址填写无误。";
    struct Case {
        std::string text;
        std::string language;
        std::string answer;
    };
    // Only wording that is known changes. A provider's own sentence comes back untouched, and
    // where a known frame holds foreign words, just the frame is translated: "could not paste:
    // event loop closed" becomes "无法粘贴：" followed by the same "event loop closed". A text already
    // in the language asked for stays as it is.
    const Case cases[] = {
        {refused_en, "zh", refused_zh},
        {refused_zh, "en", refused_en},
        {refused_en, "en", refused_en},
        {"database error: The disk is full, so the database could not be written. Free some space and try again.", "zh",
         "数据库出错：磁盘已满，无法写入数据库。请腾出空间后重试。"},
        {"本月额度已用完，升级套餐即可继续使用", "en",
         "You have used all your words for this month. Upgrade your plan to keep going."},
        {"Something only a provider says", "zh", "Something only a provider says"},
        {"could not send the keystroke: simulating input failed: (the key press was refused)", "zh",
         "无法发送按键：simulating input failed: (the key press was refused)"},
        {"主线程没有及时响应", "en", "the main thread did not answer in time"},
        {"could not paste: event loop closed", "zh", "无法粘贴：event loop closed"},
    };
    for (const auto& c : cases) {
        auto answer = restate(c.text, c.language);
        ASSERT_TRUE(answer.ok()) << c.text;
        EXPECT_EQ(std::get<Json>(*answer), Json(c.answer)) << c.text;
    }
    EXPECT_EQ(qv::ui_language(), qv::Language::English) << "the back end's own language is left alone";
    // A language other than the two is an error naming the argument and the command, not a quiet
    // fall back to English.
    auto refused = restate(refused_en, "fr");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(qv::error_message(refused.error()),
              "invalid args `language` for command `restate_error`: `fr` is not \"en\" or \"zh\"");
}

}  // namespace
