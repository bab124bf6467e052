// What the IPC endpoint refuses before any command runs: arguments nested or sized past their limits,
// and command names that are not UTF-8; the app answers each with a short refusal and lives on.
#include <gtest/gtest.h>

#include "language.h"
#include "shell/bridge_script.h"
#include "shell/ipc.h"
#include "support/language_guard.h"
#include "web_harness.h"

namespace {

using qv::Json;
using qv::test::ShellHarness;

// {"x":[[...]]}: the object and `depth - 1` arrays.
std::string nested_arguments(std::size_t depth)
{
    // A depth of 3 gives {"x":[[]]}, one object and two arrays. The depth must be at least 1,
    // since the unsigned subtraction wraps at 0.
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

const std::string too_deep_en = "The request was refused: its arguments are nested more than 64 levels deep.";

// A POST to the IPC endpoint as the bridge makes it, with a body of the page's choosing.
std::string post_script(const std::string& path, const std::string& body_js)
{
    // The path is pasted in as it stands, so a percent escape reaches the endpoint unchanged. The
    // body is a JavaScript expression, evaluated in the page. fetch does not reject on a 400, so a
    // refusal comes back as a status and a text like any other answer.
    return "const r = await fetch('quorvane://localhost/ipc/" + path + "', {method: 'POST', headers: {'" +
        std::string(qv::shell::ipc_header) + "': 'json', 'Content-Type': 'application/json'}, body: " + body_js +
        "});\nreturn {status: r.status, text: await r.text()};";
}

}  // namespace

TEST(IpcLimits, arguments_past_their_depth_or_size_are_refused_without_being_repeated)
{
    qv::test::LanguageGuard language;
    qv::set_ui_language(qv::Language::English);
    // The wrapping {"t":" and "} take 8 bytes, so max_json_body - 9 letters make a body one byte
    // under the limit, and max_json_body letters make one 8 bytes over. The unclosed nest is 101
    // levels deep and must be refused for its depth, not as malformed JSON. Raw bytes are held to
    // their own limit, so twice the JSON limit still passes.
    struct Row {
        const char* name;
        std::string kind;
        std::string body;
        const char* refusal;  // nullptr: accepted
    } rows[] = {
        {"64 levels", "json", nested_arguments(64), nullptr},
        {"65 levels", "json", nested_arguments(65), too_deep_en.c_str()},
        {"60,000 levels", "json", nested_arguments(60'000), too_deep_en.c_str()},
        {"an unclosed nest past the limit", "json", "{\"x\":" + std::string(100, '['), too_deep_en.c_str()},
        {"JSON arguments of 4 MiB", "json", "{\"t\":\"" + std::string(qv::shell::max_json_body - 9, 'a') + "\"}", nullptr},
        {"JSON arguments past 4 MiB", "json", "{\"t\":\"" + std::string(qv::shell::max_json_body, 'a') + "\"}",
         "The request was refused: its body is larger than 4 MiB."},
        {"raw bytes past the JSON limit", "bytes", std::string(qv::shell::max_json_body * 2, 'b'), nullptr},
        {"raw bytes past 64 MiB", "bytes", std::string(qv::shell::max_bytes_body + 1, 'b'),
         "The request was refused: its body is larger than 64 MiB."},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The decoder is called directly, without a web view, so each row tests the limits alone.
        auto call = qv::shell::decode_ipc_call("edit_take", "main", row.kind, row.body, {});
        if (!row.refusal) {
            ASSERT_TRUE(call) << qv::error_message(call.error());
            continue;
        }
        ASSERT_FALSE(call);
        // Compared as a whole: a refusal that quoted any part of the arguments would fail.
        EXPECT_EQ(qv::error_message(call.error()), row.refusal);
    }

    qv::set_ui_language(qv::Language::Chinese);
    // The same body that gave the English refusal above, now worded in the language set just
    // before.
    auto chinese = qv::shell::decode_ipc_call("edit_take", "main", "json", nested_arguments(65), {});
    ASSERT_FALSE(chinese);
    EXPECT_EQ(qv::error_message(chinese.error()), "请求被拒绝：参数的嵌套超过 64 层");
}

TEST(IpcLimits, a_call_nested_60000_deep_is_refused_and_the_app_answers_on)
{
    qv::test::LanguageGuard language;
    qv::set_ui_language(qv::Language::English);
    ShellHarness h;
    h.build_and_load();
    // The page builds the nest itself, 60,000 arrays inside the object, so the script sent to it
    // stays short.
    auto refused = h.js("main", post_script("app_version", "'{\"x\":' + '['.repeat(60000) + ']'.repeat(60000) + '}'"));
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value["status"], 400);
    // The answer's body is itself a JSON string, so it is parsed before the comparison.
    EXPECT_EQ(Json::parse(refused.value["text"].get<std::string>()), too_deep_en);

    // An ordinary call after the refusal shows that the process survived and still dispatches.
    auto version = h.invoke("main", "app_version", "{json: {}}");
    EXPECT_EQ(version["ok"], true);
    EXPECT_EQ(Json::parse(version["text"].get<std::string>()), "0.2.3");
}

TEST(IpcLimits, a_command_name_that_is_not_utf8_is_refused_as_unknown)
{
    ShellHarness h;
    h.build_and_load();
    // %FF decodes to the single byte 0xFF, which cannot occur in UTF-8. The name has to be made
    // valid before it can go into a JSON answer.
    auto refused = h.js("main", post_script("%FF", "'{}'"));
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value["status"], 400);
    // The byte that is not UTF-8 comes back as U+FFFD.
    EXPECT_EQ(Json::parse(refused.value["text"].get<std::string>()), "Command \xEF\xBF\xBD not found");

    auto version = h.invoke("main", "app_version", "{json: {}}");
    EXPECT_EQ(version["ok"], true);
}
