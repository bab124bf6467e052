// The account commands against a fake of the maker's service: each command's request, its session
// rule, its result and its "account" announcement, and the session token's life.
#include "account.h"
#include "log.h"
#include "speech_fixture.h"

namespace qv {
namespace {



// Fixture for calling the account commands directly. A test scripts the fake's replies, runs a
// command by name with call(), then compares what the fake received, how often "account" was
// announced and what token() reads back. The session token belongs to the built-in provider
// record, so that record has to exist before a session can be stored.
class Account : public test::SpeechTest {
protected:
    void SetUp() override
    {
        SpeechTest::SetUp();
        // Without this record even account_status fails, as a_missing_built_in_record_is_reported
        // shows by deleting it.
        builtin = add_provider("quorvane", "Quorvane");
    }

    // Looks the handler up by name and runs it in the test's own thread, so its requests and
    // announcements are complete when this returns. A name that is not in the table makes at()
    // throw std::out_of_range, which fails the test instead of passing as a refused command.
    Result<Reply> call(const std::string& command, Json args = Json::object())
    {
        CommandRequest request;
        request.command = command;
        request.window_label = "main";
        request.args = std::move(args);
        using Body = Result<Reply> (*)(App&, const CommandRequest&);
        // Built on the first call and shared by later ones; it holds plain function pointers, so
        // nothing of one test's app is carried into the next.
        static const std::map<std::string, Body> bodies {
            {"account_send_code", account_send_code}, {"account_verify", account_verify},
            {"account_link_code", account_link_code}, {"account_link_verify", account_link_verify},
            {"account_remove_identity", account_remove_identity}, {"account_sign_out", account_sign_out},
            {"account_delete", account_delete}, {"account_status", account_status},
            {"account_plans", account_plans}, {"account_quote", account_quote},
            {"account_create_order", account_create_order}, {"account_order", account_order},
        };
        return bodies.at(command)(app, request);
    }
    // Unwraps a reply that should have succeeded. A failure is recorded without stopping the test,
    // and the placeholder string returned then differs from the values the tests expect, so the
    // error is never dereferenced as a result. The error text is built just when the expectation
    // fails, because gtest evaluates the streamed part only then.
    Json json_of(const Result<Reply>& reply)
    {
        EXPECT_TRUE(reply.ok()) << error_message(reply.error());
        return reply.ok() ? std::get<Json>(*reply) : Json("<failed>");
    }
    // Reads the record afresh, so it shows what a command has just stored or removed; an empty
    // string means no session. The copy in builtin is not refreshed and can't be used for this.
    std::string token()
    {
        auto record = service::builtin_provider(app.state());
        EXPECT_TRUE(record.ok());
        return record->api_key;
    }
    // Starts a session without a request or an "account" announcement, so later counts start from
    // zero. A failed ASSERT here leaves only this helper: the calling test runs on and fails at
    // its own checks.
    void sign_in(const std::string& value)
    {
        ASSERT_TRUE(service::store_session_token(app.state(), value).ok());
    }

    // The record as it was when added. Its id is the key under which the token is found in the key
    // store.
    ai::ProviderRecord builtin;
};

// The email's surrounding spaces go out untouched, unlike the code in account_verify, which is
// trimmed.
TEST_F(Account, send_code_posts_the_identity_and_language_without_a_session)
{
    fake.on("POST", "/v1/auth/code", test::FakeReply::json(200, R"({"sent": true})"));
    // The service's own answer is dropped: success reaches the page as null.
    EXPECT_EQ(json_of(call("account_send_code", {{"identity", {{"email", " a@b.c "}}}})), Json(nullptr));
    auto seen = fake.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    // Bodies are compared as text, so key order matters. Identity bodies have their keys in
    // alphabetical order, while an order object, as in the signed-in cases further down, is sent
    // in the order it came: kind, plan_id, cycle.
    EXPECT_EQ(seen.body, R"({"email":" a@b.c ","lang":"en"})");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_FALSE(seen.header("authorization"));
    EXPECT_EQ(events_named("account"), 0u);
}

TEST_F(Account, verify_stores_the_session_token_and_announces_the_account)
{
    set_ui_language(Language::Chinese);
    fake.on("POST", "/v1/auth/verify", test::FakeReply::json(200, R"({"token": "tok-1", "user": {}})"));
    EXPECT_EQ(json_of(call("account_verify", {{"identity", {{"phone", "13800000000"}}}, {"code", " 123456\n"}})),
              Json(nullptr));
    // The code " 123456\n" arrives without its blanks and line end, and lang follows the interface
    // language set above.
    EXPECT_EQ(fake.requests().at(0).body, R"({"code":"123456","lang":"zh","phone":"13800000000"})");
    EXPECT_FALSE(fake.requests().at(0).header("authorization"));
    EXPECT_EQ(token(), "tok-1");
    // The token goes to the key store under the record's id, and the record's key column in the
    // database stays empty.
    EXPECT_EQ(keys->items().at(builtin.id), "tok-1");
    EXPECT_EQ(key_column(builtin.id), "");
    EXPECT_EQ(events_named("account"), 1u);
}

// A 200 status is not enough for a sign-in. The bodies cover a missing token, an empty one, one
// that is not a string, and answers that are not objects at all; after each of them the earlier
// session must still be there.
TEST_F(Account, verify_without_a_usable_token_fails_and_keeps_the_session)
{
    sign_in("old-token");
    for (const char* body : {R"({"ok": true})", R"({"token": ""})", R"({"token": 5})", R"(["tok"])", "null"}) {
        fake.on("POST", "/v1/auth/verify", test::FakeReply::json(200, body));
        auto reply = call("account_verify", {{"identity", {{"email", "a@b.c"}}}, {"code", "1"}});
        ASSERT_FALSE(reply.ok()) << body;
        EXPECT_EQ(error_message(reply.error()), "Quorvane's service did not return a session.") << body;
    }
    EXPECT_EQ(token(), "old-token");
    EXPECT_EQ(events_named("account"), 0u);
}

// Four ways to fail: a code with its own text, an unknown code that falls back to a general text
// with the status number, an error page that is not JSON, and a 200 with an empty body. The status
// decides first, so the 502 stays a Service error with an empty code, while the empty 200 is a
// Json error.
TEST_F(Account, the_service_refusals_reach_the_page_as_their_texts)
{
    fake.on("POST", "/v1/auth/verify", test::FakeReply::service_error(400, "code_wrong"));
    auto wrong = call("account_verify", {{"identity", {{"email", "a@b.c"}}}, {"code", "1"}});
    EXPECT_EQ(error_message(wrong.error()), "That code is not right.");
    fake.on("POST", "/v1/auth/code", test::FakeReply::service_error(429, "brand_new_code"));
    auto unknown = call("account_send_code", {{"identity", {{"phone", "1"}}}});
    EXPECT_EQ(error_message(unknown.error()), "Quorvane's service answered with an error (429). Try again in a moment.");
    fake.on("POST", "/v1/auth/code", test::FakeReply::text(502, "<html>bad gateway</html>"));
    auto unreadable = call("account_send_code", {{"identity", {{"phone", "1"}}}});
    EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Service);
    EXPECT_EQ(unreadable.error().code(), "");
    fake.on("GET", "/v1/plans", test::FakeReply::json(200, ""));
    auto empty = call("account_plans");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().kind(), AppError::Kind::Json);
    // rfind with position 0 tests for a prefix; what follows it is left open.
    EXPECT_EQ(error_message(empty.error()).rfind("could not read or write JSON: ", 0), 0u);
    EXPECT_EQ(events_named("account"), 0u);
}

TEST_F(Account, a_hostile_answer_from_the_service_is_refused_with_its_text_and_breaks_nothing)
{
    // 200,000 characters, far below the 8 MiB size limit, so it is the depth limit that refuses
    // this text.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // A little over 9 MiB of well-formed, shallow JSON, so nothing but its size can be the reason
    // for refusing it.
    const std::string huge = R"({"plans": [")" + std::string(9 * 1024 * 1024, 'p') + R"("]})";
    struct Case {
        const char* name;
        test::FakeReply reply;
        AppError::Kind kind;
        std::string english;
        std::string chinese;
    };
    // The object around the catalogue counts as a level: 1 + 64 arrays = 65, one more than the 64
    // allowed. With status 500 the deep body doesn't matter and the general service text is shown.
    // The last case is made of the same nested text but ends as an Http error, so the size limit
    // strikes while reading, before nesting is judged.
    const Case cases[] = {
        {"100000 nested arrays", test::FakeReply::json(200, deep), AppError::Kind::Json,
         "could not read or write JSON: the service's answer is nested more than 64 levels deep",
         "无法读写 JSON：服务返回的内容嵌套超过 64 层"},
        {"one level too deep inside the catalogue",
         test::FakeReply::json(200, R"({"plans": )" + std::string(64, '[') + std::string(64, ']') + "}"),
         AppError::Kind::Json, "could not read or write JSON: the service's answer is nested more than 64 levels deep",
         "无法读写 JSON：服务返回的内容嵌套超过 64 层"},
        {"truncated", test::FakeReply::json(200, R"({"plans": [{"id": "pro")"), AppError::Kind::Json,
         "could not read or write JSON: the service's answer is not JSON", "无法读写 JSON：服务返回的内容不是 JSON"},
        {"deep error body", test::FakeReply::json(500, R"({"error": )" + deep + "}"), AppError::Kind::Service,
         "Quorvane's service answered with an error (500). Try again in a moment.", "服务出错（500），请稍后再试"},
        {"huge body", test::FakeReply::json(200, huge), AppError::Kind::Http,
         "network error: the answer is larger than 8 MiB and was not read", "网络出错：回复超过 8 MiB，没有读取"},
        {"body without end", test::FakeReply {200, "application/json", std::nullopt, deep, {}, test::Drop::Never},
         AppError::Kind::Http, "network error: the answer is larger than 8 MiB and was not read",
         "网络出错：回复超过 8 MiB，没有读取"},
    };
    for (const auto& c : cases) {
        fake.on("GET", "/v1/plans", c.reply);
        // The language is set before the call, so the same reply is fetched once for each language
        // and both texts are checked.
        for (auto language : {Language::English, Language::Chinese}) {
            set_ui_language(language);
            auto reply = call("account_plans");
            ASSERT_FALSE(reply.ok()) << c.name;
            EXPECT_EQ(reply.error().kind(), c.kind) << c.name;
            EXPECT_EQ(error_message(reply.error()), language == Language::English ? c.english : c.chinese) << c.name;
        }
    }
    set_ui_language(Language::English);
    // The session's status is read the same way, and a refused answer ends no session.
    sign_in("tok");
    // An unreadable answer with status 200 is a Json error and keeps the token; compare the 401 in
    // status_answered_unauthorized_forgets_the_session, which does end the session.
    fake.on("GET", "/v1/me", test::FakeReply::json(200, deep));
    auto status = call("account_status");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), AppError::Kind::Json);
    EXPECT_EQ(token(), "tok");
    EXPECT_EQ(events_named("account"), 0u);
}

TEST_F(Account, a_catalogue_nested_to_the_limit_reaches_the_page_whole)
{
    // 1 object + 63 arrays = 64 levels, exactly the limit; one more array is refused in the test
    // above.
    const std::string body = R"({"plans": )" + std::string(63, '[') + std::string(63, ']') + "}";
    fake.on("GET", "/v1/plans", test::FakeReply::json(200, body));
    // What the page receives is the reply written out again.
    EXPECT_EQ(json_of(call("account_plans")).dump(), Json::parse(body).dump());
}

TEST_F(Account, an_unreachable_service_shows_only_the_unreachable_text)
{
    // Points the app away from the fake to a local port where no server is expected, so the
    // connection itself fails and no status or body exists.
    app.managed<service::ServiceConfig>().base_url = "http://127.0.0.1:1/v1";
    auto reply = call("account_plans");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(error_message(reply.error()), "Could not reach Quorvane's service. Check your connection and try again.");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(error_message(call("account_plans").error()), "无法连接言舟服务，请检查网络后重试");
}

// The commands that work without a session are absent here: sending and verifying a code, the
// catalogue, status and sign-out. The refusal text is the same for the seven listed, whatever the
// command does.
TEST_F(Account, commands_that_need_a_session_send_nothing_without_one)
{
    const std::pair<const char*, Json> calls[] = {
        {"account_link_code", {{"identity", {{"email", "a@b.c"}}}}},
        {"account_link_verify", {{"identity", {{"email", "a@b.c"}}}, {"code", "1"}}},
        {"account_remove_identity", {{"email", true}}},
        {"account_delete", Json::object()},
        {"account_quote", {{"order", {{"kind", "topup"}, {"packs", 1}}}}},
        {"account_create_order", {{"order", {{"kind", "topup"}, {"packs", 1}}}}},
        {"account_order", {{"id", "ord-1"}}},
    };
    for (const auto& [command, args] : calls) {
        auto reply = call(command, args);
        ASSERT_FALSE(reply.ok()) << command;
        EXPECT_EQ(error_message(reply.error()), "Sign in to buy words.") << command;
    }
    set_ui_language(Language::Chinese);
    EXPECT_EQ(error_message(call("account_delete").error()), "请先登录");
    // Checked once at the end, this covers the loop and the Chinese call together: the session is
    // looked for before any request is made.
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(events_named("account"), 0u);
}

TEST_F(Account, each_signed_in_command_sends_its_request_and_passes_the_answer_through)
{
    sign_in("tok-9");
    struct Case {
        const char* command;
        Json args;
        const char* method;
        const char* path;
        const char* answer;
        const char* sent_body;  // nullptr: no body
        // Whether the command must announce "account". The two account_order cases differ only in
        // the answer's status: "pending" announces nothing, "paid" does.
        bool announces;
        // True when the page gets the service's answer unchanged; false when the answer is dropped
        // and the page gets null.
        bool returns_answer;
    };
    const Json order = Json::parse(R"({"kind":"plan","plan_id":"pro","cycle":"yearly"})");
    // For account_remove_identity the email flag picks the path: true deletes /v1/me/email, false
    // /v1/me/phone.
    const Case cases[] = {
        {"account_link_code", {{"identity", {{"phone", "139"}}}}, "POST", "/v1/me/identity/code", "{}",
         R"({"lang":"en","phone":"139"})", false, false},
        {"account_link_verify", {{"identity", {{"email", "x@y.z"}}}, {"code", " 42 "}}, "POST", "/v1/me/identity/verify",
         "{}", R"({"code":"42","email":"x@y.z","lang":"en"})", true, false},
        {"account_remove_identity", {{"email", true}}, "DELETE", "/v1/me/email", "{}", nullptr, true, false},
        {"account_remove_identity", {{"email", false}}, "DELETE", "/v1/me/phone", "{}", nullptr, true, false},
        {"account_status", Json::object(), "GET", "/v1/me", R"({"plan_id":"free","remaining_words":null})", nullptr,
         false, true},
        {"account_quote", {{"order", order}}, "POST", "/v1/orders/quote", R"({"amount_fen":9900,"starts":"after"})",
         R"({"kind":"plan","plan_id":"pro","cycle":"yearly"})", false, true},
        {"account_create_order", {{"order", order}}, "POST", "/v1/orders",
         R"({"id":"o1","status":"pending","pay_url":null})", R"({"kind":"plan","plan_id":"pro","cycle":"yearly"})",
         false, true},
        {"account_order", {{"id", "o1"}}, "GET", "/v1/orders/o1", R"({"id":"o1","status":"pending"})", nullptr, false,
         true},
        {"account_order", {{"id", "o1"}}, "GET", "/v1/orders/o1", R"({"id":"o1","status":"paid"})", nullptr, true, true},
    };
    for (const auto& c : cases) {
        // Requests and announcements add up over a test. Without clearing both, the second case
        // would count two requests and at(0) would still be the first case's.
        fake.clear();
        app.clear_records();
        fake.on(c.method, c.path, test::FakeReply::json(200, c.answer));
        Json result = json_of(call(c.command, c.args));
        ASSERT_EQ(fake.request_count(), 1u) << c.command;
        auto seen = fake.requests().at(0);
        EXPECT_EQ(seen.method, c.method) << c.command;
        EXPECT_EQ(seen.path, c.path) << c.command;
        EXPECT_EQ(seen.header("authorization"), "Bearer tok-9") << c.command;
        if (c.sent_body) EXPECT_EQ(seen.body, c.sent_body) << c.command;
        else EXPECT_EQ(seen.body, "") << c.command;
        EXPECT_EQ(events_named("account"), c.announces ? 1u : 0u) << c.command << " " << c.answer;
        EXPECT_EQ(result, c.returns_answer ? Json::parse(c.answer) : Json(nullptr)) << c.command;
    }
    // None of these commands, the announcing ones included, touches the stored token.
    EXPECT_EQ(token(), "tok-9");
}

// The test signs in first, so the missing authorization header shows that the token is held back
// on purpose of the request and not for want of a session.
TEST_F(Account, the_plan_catalogue_is_public)
{
    sign_in("tok-9");
    fake.on("GET", "/v1/plans", test::FakeReply::json(200, R"({"plans":[{"id":"basic","monthly_price_fen":900}],"topup":null})"));
    Json catalogue = json_of(call("account_plans"));
    EXPECT_EQ(catalogue.dump(), R"({"plans":[{"id":"basic","monthly_price_fen":900}],"topup":null})");
    EXPECT_FALSE(fake.requests().at(0).header("authorization"));
}

// Sent as it stands, "../me" would make /v1/orders/../me, which resolves to /v1/me, another
// resource. The dots are escaped as well as the slash, because a path segment of two plain dots
// already means "one level up".
TEST_F(Account, an_order_id_cannot_leave_its_path)
{
    sign_in("tok-9");
    fake.on("GET", "/v1/orders/%2E%2E%2Fme", test::FakeReply::json(200, R"({"id":"x","status":"pending"})"));
    json_of(call("account_order", {{"id", "../me"}}));
    EXPECT_EQ(fake.requests().at(0).path, "/v1/orders/%2E%2E%2Fme");
}

// Having no session is an ordinary answer for this command, not the error that the commands
// needing a session give.
TEST_F(Account, status_without_a_session_answers_null_without_asking)
{
    EXPECT_EQ(json_of(call("account_status")), Json(nullptr));
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Account, status_answered_unauthorized_forgets_the_session)
{
    sign_in("expired");
    fake.on("GET", "/v1/me", test::FakeReply::service_error(401, "unauthorized"));
    EXPECT_EQ(json_of(call("account_status")), Json(nullptr));
    EXPECT_EQ(token(), "");
    EXPECT_FALSE(keys->items().contains(builtin.id));
    // The second call answers null without a request, so the count below stays at 1: the token was
    // really forgotten, not just hidden from the first reply.
    EXPECT_EQ(json_of(call("account_status")), Json(nullptr));
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(events_named("account"), 0u);
}

TEST_F(Account, other_status_failures_keep_the_session)
{
    sign_in("tok");
    fake.on("GET", "/v1/me", test::FakeReply::service_error(503, "speech_unavailable"));
    auto reply = call("account_status");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(error_message(reply.error()), "Quorvane's service is having trouble. Try again in a moment.");
    EXPECT_EQ(token(), "tok");
}

// The token is removed whether the service answers 500 or can't be reached. Signing out with no
// token still succeeds and announces, but sends nothing, so the request count stays at 1 while the
// announcements reach 2.
TEST_F(Account, sign_out_always_ends_the_session_here)
{
    sign_in("tok-1");
    fake.on("POST", "/v1/auth/logout", test::FakeReply::service_error(500, "boom"));
    EXPECT_EQ(json_of(call("account_sign_out")), Json(nullptr));
    EXPECT_EQ(fake.requests().at(0).header("authorization"), "Bearer tok-1");
    EXPECT_EQ(token(), "");
    EXPECT_EQ(events_named("account"), 1u);

    EXPECT_EQ(json_of(call("account_sign_out")), Json(nullptr));  // no token: nothing sent
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(events_named("account"), 2u);

    sign_in("tok-2");
    app.managed<service::ServiceConfig>().base_url = "http://127.0.0.1:1/v1";
    EXPECT_EQ(json_of(call("account_sign_out")), Json(nullptr));
    EXPECT_EQ(token(), "");
}

// The service's logout succeeds here; the failure is in removing the token locally. That one is
// reported, and nothing is announced, since the session has not ended on this machine.
TEST_F(Account, sign_out_that_cannot_forget_the_token_says_so)
{
    sign_in("tok-1");
    fake.on("POST", "/v1/auth/logout", test::FakeReply::json(200, "{}"));
    keys->fail_removals("the keyring is locked");
    auto reply = call("account_sign_out");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(error_message(reply.error()), "Could not use the system keyring: the keyring is locked");
    EXPECT_EQ(events_named("account"), 0u);
}

// The reverse of sign-out: a refusal by the service, here 409, keeps the token, so the user still
// has the session of an account that still exists.
TEST_F(Account, delete_forgets_the_session_only_after_the_service_agreed)
{
    sign_in("tok-1");
    fake.on("DELETE", "/v1/me", test::FakeReply::service_error(409, "last_identity"));
    ASSERT_FALSE(call("account_delete").ok());
    EXPECT_EQ(token(), "tok-1");
    // Registering the same route again takes the place of the earlier reply.
    fake.on("DELETE", "/v1/me", test::FakeReply::json(200, R"({"deleted": true})"));
    EXPECT_EQ(json_of(call("account_delete")), Json(nullptr));
    EXPECT_EQ(token(), "");
    // Counted over both calls, so the refused one announced nothing.
    EXPECT_EQ(events_named("account"), 1u);
}

TEST_F(Account, identities_of_another_shape_are_refused_before_anything_is_sent)
{
    // An identity is an object with exactly one key, phone or email, whose value is a string. Two
    // keys are refused rather than one being picked, and the number 138 is not turned into text.
    const std::pair<Json, const char*> cases[] = {
        {Json {{"phone", "1"}, {"email", "a"}}, "invalid value: map, expected map with a single key"},
        {Json {{"fax", "1"}}, "unknown variant `fax`, expected `phone` or `email`"},
        {Json {{"phone", 138}}, "invalid type: integer `138`, expected a string"},
        {Json("phone"), "invalid type: unit variant, expected newtype variant"},
        {Json::array({"phone", "1"}), "invalid type: sequence, expected enum Identity"},
    };
    for (const auto& [identity, text] : cases) {
        auto reply = call("account_send_code", {{"identity", identity}});
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(error_message(reply.error()),
                  std::string("invalid args `identity` for command `account_send_code`: ") + text);
    }
    auto missing = call("account_verify", {{"identity", {{"phone", "1"}}}});
    EXPECT_EQ(error_message(missing.error()), "command account_verify missing required key code");
    EXPECT_EQ(fake.request_count(), 0u);
}

// A line break inside a header value would end that header and start another, so the command has
// to fail before anything reaches the service.
TEST_F(Account, a_token_that_cannot_stand_in_a_header_is_never_sent)
{
    sign_in("tok\r\nX-Injected: 1");
    auto reply = call("account_quote", {{"order", {{"kind", "topup"}, {"packs", 1}}}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(fake.request_count(), 0u);
}

// Without a session account_status would normally answer null; it fails here because the record is
// looked up before the token is considered.
TEST_F(Account, a_missing_built_in_record_is_reported)
{
    ASSERT_TRUE(ai::delete_provider_row(*pool, *keys, builtin.id).ok());
    auto reply = call("account_status");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(error_message(reply.error()), "The built-in service is missing. Restart Quorvane.");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Fixture that sends the process-wide logger to a file in the test's own directory and stores a
// recognisable token, so that a test can provoke failures and search the written log for it.
class AccountLog : public test::SpeechTest {
protected:
    void SetUp() override
    {
        SpeechTest::SetUp();
        log::Config config = log::app_config(dir.path() / "logs");
        config.to_stdout = false;
        // Comes after the base SetUp, which provides the directory, and before the commands run,
        // so their warnings land in this file.
        ASSERT_TRUE(log::Logger::global().configure(config).ok());
        builtin = add_provider("quorvane", "Quorvane");
        ASSERT_TRUE(service::store_session_token(app.state(), "tok-secret-123").ok());
    }
    void TearDown() override
    {
        // The logger outlives the test, so it is put back to a default configuration before the
        // base fixture is torn down; otherwise later tests would go on logging into this test's
        // directory.
        ASSERT_TRUE(log::Logger::global().configure(log::Config {}).ok());
        SpeechTest::TearDown();
    }
    std::string log_text()
    {
        // Flushed first, so that lines still held by the logger are in the file when it is read.
        log::Logger::global().flush();
        return test::read_file(dir.path() / "logs" / "Quorvane.log");
    }
    ai::ProviderRecord builtin;
};

// Two failures with the session token in place: one the service answered, with status, code and
// message in the log line, and one where no connection was made. They are logged under different
// names, service and account.
TEST_F(AccountLog, service_failures_are_logged_without_the_session_token)
{
    fake.on("GET", "/v1/me", test::FakeReply::service_error(402, "quota_exhausted", "no words left"));
    CommandRequest request;
    request.command = "account_status";
    ASSERT_FALSE(account_status(app, request).ok());
    app.managed<service::ServiceConfig>().base_url = "http://127.0.0.1:1/v1";
    ASSERT_FALSE(account_status(app, request).ok());

    std::string text = log_text();
    EXPECT_NE(text.find("[quorvane_lib::service][WARN] quorvane service 402 Payment Required: quota_exhausted no words left"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[quorvane_lib::account][WARN] quorvane service: error sending request for url"), std::string::npos)
        << text;
    // Searches the whole log, so it covers the lines of both calls, not just the two looked for
    // above.
    EXPECT_EQ(text.find("tok-secret-123"), std::string::npos);
}

}  // namespace
}  // namespace qv
