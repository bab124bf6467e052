// The IPC transport end to end: the page's bridge in a real web view, the quorvane:// scheme, the
// dispatcher and the answers, on the test's private X display.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "language.h"
#include "support/eventually.h"
#include "web_harness.h"

namespace {

using qv::Json;
using qv::test::ShellHarness;

// Mounted elements under the root show that the script ran, and a stylesheet in the document shows
// that the styles were fetched; a title alone would prove just the HTML.
TEST(Ipc, the_page_loads_in_both_windows_from_the_scheme)
{
    ShellHarness h;
    h.build_and_load();
    for (const char* label : {"main", "overlay"}) {
        auto page = h.js(label, "return {href: location.href, title: document.title, label: window.__QUORVANE__.label,"
                                " mounted: document.getElementById('root').childElementCount > 0,"
                                " styled: document.styleSheets.length > 0};");
        ASSERT_TRUE(page.ok) << page.error;
        EXPECT_EQ(page.value["title"], "Quorvane");
        EXPECT_EQ(page.value["label"], label);
        EXPECT_EQ(page.value["mounted"], true) << "the script bundle did not run in " << label;
        EXPECT_EQ(page.value["styled"], true);
    }
    // Each window has a page of its own, under the same host of the scheme.
    EXPECT_EQ(h.js("main", "return location.href;").value, "quorvane://localhost/index.html");
    EXPECT_EQ(h.js("overlay", "return location.href;").value, "quorvane://localhost/overlay.html");
}

TEST(Ipc, assets_are_served_with_their_type_and_html_with_the_policy_and_unknown_paths_get_404)
{
    ShellHarness h;
    h.build_and_load();
    // The script's address is read from the page's own markup, so the test does not depend on the
    // bundle's file name. A missing asset still resolves the fetch, with 404 as its status.
    auto result = h.js("main", R"JS(
        const page = await fetch('/index.html');
        const script = document.querySelector('script[type=module]').getAttribute('src');
        const js = await fetch(script);
        const missing = await fetch('/assets/none.js');
        return {pageType: page.headers.get('Content-Type'), csp: page.headers.get('Content-Security-Policy'),
                jsType: js.headers.get('Content-Type'), missing: missing.status};)JS");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value["pageType"], "text/html; charset=utf-8");
    // Compared with the function that supplies the policy, so a change of the policy needs no
    // change here.
    EXPECT_EQ(result.value["csp"], qv::content_security_policy());
    EXPECT_EQ(result.value["jsType"], "text/javascript; charset=utf-8");
    EXPECT_EQ(result.value["missing"], 404);
}

TEST(Ipc, invoke_round_trips_json_with_the_calling_window)
{
    ShellHarness h;
    // Stands in for the real command and sends back what the dispatcher handed it, so the test can
    // see the decoded arguments and the window's label.
    h.app->commands().set_body("edit_take", [](qv::App&, const qv::CommandRequest& call) -> qv::Result<qv::Reply> {
        return qv::json_reply({{"args", call.args}, {"window", call.window_label}});
    });
    h.build_and_load();
    auto version = h.invoke("main", "app_version", "{json: {}}");
    EXPECT_EQ(version["ok"], true);
    EXPECT_EQ(version["contentType"], "application/json");
    // The text is JSON, so the version arrives in quotes and is parsed first.
    EXPECT_EQ(Json::parse(version["text"].get<std::string>()), "0.2.3");

    // The request is JavaScript source, hence the bare keys. Accented and Chinese letters, a
    // nested array and a null check that nothing is lost on the way in or out.
    auto echoed = h.invoke("overlay", "edit_take", R"({json: {id: "t1", text: "héllo 言舟", nested: {a: [1, null]}}})");
    ASSERT_EQ(echoed["ok"], true) << echoed;
    auto body = Json::parse(echoed["text"].get<std::string>());
    EXPECT_EQ(body["args"], Json::parse(R"({"id": "t1", "text": "héllo 言舟", "nested": {"a": [1, null]}})"));
    EXPECT_EQ(body["window"], "overlay");

    // A call without a request sends no arguments.
    auto via_wrapper = h.invoke("main", "app_version", "undefined");
    EXPECT_EQ(via_wrapper["ok"], true);
}

TEST(Ipc, raw_bytes_travel_in_with_headers_and_out_as_bytes)
{
    ShellHarness h;
    h.app->commands().set_body("save_image", [](qv::App&, const qv::CommandRequest& call) -> qv::Result<qv::Reply> {
        // The bytes go back as numbers, because a JSON string cannot carry bytes such as 137 or
        // 255 that are not valid UTF-8.
        Json bytes = Json::array();
        for (unsigned char c : call.bytes) bytes.push_back(c);
        return qv::json_reply({{"isBytes", call.is_bytes}, {"bytes", bytes}, {"month", call.header("month").value_or("")}});
    });
    // Answers each byte value once, in order, so that any treatment of the body as text would
    // show.
    h.app->commands().set_body("recording_audio", [](qv::App&, const qv::CommandRequest&) -> qv::Result<qv::Reply> {
        std::string all;
        for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
        return qv::Reply(qv::RawBytes {all});
    });
    h.build_and_load();
    // The 0 would cut short a C string, and 137 and 255 would not survive decoding as UTF-8.
    auto in = h.invoke("main", "save_image", "{bytes: new Uint8Array([0, 137, 80, 255, 10]), headers: {month: '2025-03'}}");
    ASSERT_EQ(in["ok"], true) << in;
    EXPECT_EQ(Json::parse(in["text"].get<std::string>()),
              Json::parse(R"({"isBytes": true, "bytes": [0, 137, 80, 255, 10], "month": "2025-03"})"));

    auto out = h.invoke("main", "recording_audio", "{json: {id: 'x'}}", true);
    ASSERT_EQ(out["ok"], true) << out;
    EXPECT_EQ(out["contentType"], "application/octet-stream");
    ASSERT_EQ(out["bytes"].size(), 256u);
    // Position i must hold the value i, so a lost, added or altered byte shows at its index.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(out["bytes"][i], i);
}

TEST(Ipc, every_rejection_answers_its_text)
{
    // The answers are compared word for word, so the language is fixed first.
    qv::set_ui_language(qv::Language::English);
    ShellHarness h;
    // One body serves four commands and branches on the name. QV_TRY returns the first error at
    // once: {id: 'f1'} passes the check of id and fails at recursive, so the refusal names
    // recursive.
    auto decode_all = [](qv::App&, const qv::CommandRequest& call) -> qv::Result<qv::Reply> {
        if (call.command == "delete_folder") {
            QV_TRY(call.required<std::string>("id"));
            QV_TRY(call.required<bool>("recursive"));
        } else if (call.command == "copy_text") {
            QV_TRY(call.required<std::string>("text"));
        } else if (call.command == "list_takes") {
            // A missing key and an explicit null both give an empty optional and answer "absent";
            // 7 answers 7.
            auto limit = QV_TRY(call.optional<std::int64_t>("limit"));
            return qv::json_reply(limit ? Json(*limit) : Json("absent"));
        } else if (call.command == "delete_take") {
            // The error adds its own words to the text: "take t9" becomes "take t9 not found".
            return qv::AppError::not_found("take t9");
        }
        return qv::json_reply(nullptr);
    };
    for (const char* name : {"delete_folder", "copy_text", "list_takes", "delete_take"})
        h.app->commands().set_body(name, decode_all);
    h.app->commands().set_body("toggle_dictation", {});  // a command whose body has not been registered
    h.build_and_load();

    struct Case {
        const char* command;
        const char* request;
        bool ok;
        std::string answer;
    };
    // Command names are case-sensitive, so App_version is unknown, and a command with an empty
    // body is answered exactly like an unknown one. The shell: names meet two different refusals:
    // window_resize fails on the window's grants, while open_url is granted to the main window and
    // fails on the address, whatever scheme other than https it has.
    const std::vector<Case> cases {
        {"App_version", "{json: {}}", false, "Command App_version not found"},
        {"nonsense", "{json: {}}", false, "Command nonsense not found"},
        {"toggle_dictation", "{json: {}}", false, "Command toggle_dictation not found"},
        {"delete_folder", "{json: {id: 'f1'}}", false, "command delete_folder missing required key recursive"},
        {"copy_text", "{bytes: new Uint8Array([1]), headers: {}}", false,
         "command copy_text expected a value for key text but the IPC call used a bytes payload"},
        {"copy_text", "{json: {text: 5}}", false,
         "invalid args `text` for command `copy_text`: [json.exception.type_error.302] type must be string, but is number"},
        {"list_takes", "{json: {}}", true, "\"absent\""},
        {"list_takes", "{json: {limit: null}}", true, "\"absent\""},
        {"list_takes", "{json: {limit: 7}}", true, "7"},
        {"delete_take", "{json: {id: 't9'}}", false, "take t9 not found"},
        {"shell:window_resize", "{json: {}}", false, "Command shell:window_resize not allowed by ACL"},
        {"shell:open_url", "{json: {url: 'http://example.com/'}}", false,
         "only https addresses can be opened: http://example.com/"},
        {"shell:open_url", "{json: {url: 'mailto:someone@example.com'}}", false,
         "only https addresses can be opened: mailto:someone@example.com"},
        {"shell:open_url", "{json: {url: 'file:///etc/passwd'}}", false,
         "only https addresses can be opened: file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        auto answer = h.invoke("main", c.command, c.request);
        EXPECT_EQ(answer["ok"], c.ok) << c.command << " " << c.request;
        if (c.ok) {
            // A success is compared as raw text, so the expected string includes the JSON quotes.
            EXPECT_EQ(answer["text"], c.answer) << c.command << " " << c.request;
        } else {
            // A failure's body is the JSON string of its text.
            auto text = Json::parse(answer["text"].get<std::string>(), nullptr, false);
            // Parsing is told not to throw, so a body that is not JSON fails this one comparison
            // and the remaining cases still run.
            EXPECT_EQ(text, c.answer) << c.command << " " << c.request;
        }
    }
}

TEST(Ipc, open_url_hands_https_addresses_to_the_system_and_respects_the_windows_grants)
{
    // The overlay's grants are replaced by one that does not cover opening addresses, while the
    // main window keeps its own. The same call can then succeed in one window and be refused in
    // the other.
    ShellHarness h([](qv::AppContext& context) {
        for (auto& grants : context.permissions)
            if (grants.label == "overlay") grants.operations = {"start_dragging"};
    });
    h.build_and_load();
    // The script returns only after the call has been answered, so the address is recorded by the
    // time it is checked.
    auto opened = h.js("main", "await window.__QUORVANE__.openUrl('https://example.com/terms/'); return 'done';");
    ASSERT_TRUE(opened.ok) << opened.error;
    // The rejection is caught in the page and returned as a value, which lets the test read its
    // text.
    auto refused = h.js("overlay", "try { await window.__QUORVANE__.openUrl('https://example.com/'); return 'opened'; }"
                                   " catch (e) { return String(e.message); }");
    EXPECT_EQ(refused.value, "Command shell:open_url not allowed by ACL");
    std::lock_guard lock(h.opened_mutex);
    // The whole list is compared, which also shows that the overlay's address was never handed on.
    EXPECT_EQ(h.opened_urls, std::vector<std::string> {"https://example.com/terms/"});
}

TEST(Ipc, sync_bodies_run_on_the_main_thread_and_async_ones_elsewhere)
{
    ShellHarness h;
    // The test's own thread counts as the main one, because the harness is driven from it.
    auto main_id = std::this_thread::get_id();
    // -1 means that the body never ran, which neither expected value, 1 or 0, can be mistaken for.
    std::atomic<int> sync_on_main {-1}, async_on_main {-1};
    h.app->commands().set_body("current_status", [&](qv::App&, const qv::CommandRequest&) -> qv::Result<qv::Reply> {
        sync_on_main = std::this_thread::get_id() == main_id;
        return qv::json_reply(nullptr);
    });
    h.app->commands().set_body("get_settings", [&](qv::App&, const qv::CommandRequest&) -> qv::Result<qv::Reply> {
        async_on_main = std::this_thread::get_id() == main_id;
        return qv::json_reply("async");
    });
    h.build_and_load();
    EXPECT_EQ(h.invoke("main", "current_status", "{json: {}}")["ok"], true);
    auto async = h.invoke("main", "get_settings", "{json: {}}");
    EXPECT_EQ(async["text"], "\"async\"");
    EXPECT_EQ(sync_on_main, 1);
    EXPECT_EQ(async_on_main, 0);
}

TEST(Ipc, async_calls_answer_in_any_order_and_a_slow_one_holds_up_no_other)
{
    ShellHarness h;
    // Only calls marked as the test's own touch the flag (the page may call these commands too).
    std::atomic<bool> release {false};
    // Holds its answer back until the flag is set. Were calls run one at a time, this body would
    // keep the other from starting, and the fast answer could not come first.
    h.app->commands().set_body("takes_between", [&](qv::App&, const qv::CommandRequest& call) -> qv::Result<qv::Reply> {
        if (!call.args.value("test", false)) return qv::json_reply(Json::array());
        (void)qv::test::eventually([&] { return release.load(); });
        return qv::json_reply("slow");
    });
    h.app->commands().set_body("usage_since", [&](qv::App&, const qv::CommandRequest& call) -> qv::Result<qv::Reply> {
        if (!call.args.value("test", false)) return qv::json_reply(Json::array());
        // Set before the reply is returned, so the slow body can go on while this answer is still
        // under way.
        release = true;
        return qv::json_reply("fast");
    });
    h.build_and_load();
    // The slow call is only released by the fast one, sent after it.
    auto result = h.js("main", R"JS(
        const order = [];
        const decode = (r) => new TextDecoder().decode(r.body);
        const slow = window.__QUORVANE__.invoke('takes_between', {json: {test: true}}).then((r) => order.push(decode(r)));
        const fast = window.__QUORVANE__.invoke('usage_since', {json: {test: true}}).then((r) => order.push(decode(r)));
        await Promise.all([slow, fast]);
        return order;)JS");
    ASSERT_TRUE(result.ok) << result.error;
    // The list holds the answers in order of arrival, the reverse of the order of sending. The
    // inner quotes are there because each body is the JSON text of a string.
    EXPECT_EQ(result.value, Json::parse(R"(["\"fast\"", "\"slow\""])"));
}

}  // namespace
