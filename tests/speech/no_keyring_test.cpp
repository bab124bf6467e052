// A session without a keyring: the D-Bus session bus has no Secret Service on it (isolate.sh
// --dbus-bare), as in a window-manager session without gnome-keyring. The real libsecret store and
// the real command bodies: the providers are listed with their key state unknown, key-less ones are
// saved and transcribe, the built-in service's session lasts as long as the process, and only a key
// that must be stored or read fails, saying which service is missing.
#include "account.h"
#include "ai/provider_commands.h"
#include "db/settings.h"
#include "platform/linux/secret_store.h"
#include "speech_fixture.h"

namespace qv {
namespace {

using test::FakeReply;

// The expected messages, in both languages. Storing and reading a key fail with different texts,
// and the tests compare them whole, so a change of wording in the program has to be repeated here.
constexpr std::string_view store_en =
    "No keyring service (Secret Service) is running, so the key cannot be stored. Start GNOME Keyring or KWallet and "
    "try again.";
constexpr std::string_view store_zh =
    "没有正在运行的密钥环服务（Secret Service），无法保存密钥。请启动 GNOME Keyring 或 KWallet 后重试";
constexpr std::string_view read_en =
    "No keyring service (Secret Service) is running, so this service's key cannot be read. Start GNOME Keyring or "
    "KWallet and try again.";
constexpr std::string_view read_zh =
    "没有正在运行的密钥环服务（Secret Service），无法读取这个服务的密钥。请启动 GNOME Keyring 或 KWallet 后重试";

class NoKeyring : public test::SpeechTest {
protected:
    void SetUp() override
    {
        SpeechTest::SetUp();
        // Replaced after the base class has finished its set-up, so that the real store is the one
        // in use when the test body runs.
        app.state().credentials = platform::make_secret_store();
    }

    // Takes the command body as a function pointer and calls it directly, with the request filled
    // in as if it came from the main window.
    Result<Reply> call(Result<Reply> (*body)(App&, const CommandRequest&), const std::string& command,
                       Json args = Json::object())
    {
        CommandRequest request;
        request.command = command;
        request.window_label = "main";
        request.args = std::move(args);
        return body(app, request);
    }
    // A failure is recorded with its message and a placeholder is returned, because gtest's ASSERT
    // macros cannot be used in a function that returns a value. The test therefore goes on after a
    // failure.
    Json json_of(const Result<Reply>& reply)
    {
        EXPECT_TRUE(reply.ok()) << error_message(reply.error());
        return reply.ok() ? std::get<Json>(*reply) : Json("<failed>");
    }
    Json input(const std::string& preset, const std::string& name, const std::string& key)
    {
        return Json {{"preset", preset}, {"name", name}, {"baseUrl", fake.base_url()},
                     {"apiKey", key}, {"model", "m"}, {"options", Json::object()}};
    }
    // Takes the path of a real dictation: resolve the provider, encode the tone in the format its
    // preset wants, then send it. Failures of the first two steps get a prefix, while a failed
    // transcription returns its bare message, so a test can compare that text exactly and knows
    // which step it came from. Without an id, the default provider is used.
    std::string transcribe_with(const std::optional<std::string>& provider_id)
    {
        auto record = ai::resolve_provider(app.state(), provider_id);
        if (!record) return "resolve failed: " + error_message(record.error());
        auto upload = audio::encode_for_provider(record->preset, ai::test_tone());
        if (!upload) return "encode failed: " + error_message(upload.error());
        auto text = ai::transcribe(*upload, *record, ai::Polish::Off, ai::Layout::Off, *app.state().http_client);
        return text ? text->text : error_message(text.error());
    }
};

TEST_F(NoKeyring, providers_are_listed_with_an_unknown_key_and_key_less_ones_are_kept_up)
{
    Json builtin = json_of(call(create_provider, "create_provider", {{"input", input("quorvane", "Quorvane", "")}}));
    Json local = json_of(call(create_provider, "create_provider", {{"input", input("whisper-cpp", "Local", "")}}));
    // The built-in service was created first and stays the default after the second provider is
    // added.
    EXPECT_EQ(db::load_settings(*pool)->default_transcription_provider_id, builtin["id"].get<std::string>());

    Json listed = json_of(call(list_providers, "list_providers"));
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& record : listed) {
        EXPECT_EQ(record["apiKey"], "") << record["name"];
        // An empty key alone could mean that none was ever set. The flag tells the interface that
        // the key could not be looked up.
        EXPECT_EQ(record["keyUnavailable"], true) << record["name"];
    }

    Json renamed = input("whisper-cpp", "Renamed", "");
    Json updated = json_of(call(update_provider, "update_provider", {{"id", local["id"]}, {"input", renamed}}));
    EXPECT_EQ(updated["name"], "Renamed");
    EXPECT_EQ(json_of(call(delete_provider, "delete_provider", {{"id", local["id"]}})), Json(nullptr));
    EXPECT_EQ(json_of(call(list_providers, "list_providers")).size(), 1u);
    // Two creations, one update and one deletion announce a change each. Listing announces
    // nothing.
    EXPECT_EQ(events_named("providers"), 4u);
}

TEST_F(NoKeyring, a_key_that_must_be_stored_is_refused_in_the_interface_language_and_nothing_is_saved)
{
    Json local = json_of(call(create_provider, "create_provider", {{"input", input("whisper-cpp", "Local", "")}}));
    for (auto [language, text] : {std::pair {Language::English, store_en}, std::pair {Language::Chinese, store_zh}}) {
        set_ui_language(language);
        // The same input as for the provider above, except that it carries a key, so the key alone
        // causes the refusal.
        auto created = call(create_provider, "create_provider", {{"input", input("whisper-cpp", "Keyed", "sk-1")}});
        ASSERT_FALSE(created.ok());
        // This call consumes the error, so it comes after the check of ok(). The text must reach
        // the interface as a plain string.
        EXPECT_EQ(error_to_ipc(std::move(created).error()), Json(text));
        auto updated = call(update_provider, "update_provider",
                            {{"id", local["id"]}, {"input", input("whisper-cpp", "Keyed", "sk-1")}});
        ASSERT_FALSE(updated.ok());
        EXPECT_EQ(error_message(updated.error()), text);
    }
    set_ui_language(Language::English);
    Json listed = json_of(call(list_providers, "list_providers"));
    ASSERT_EQ(listed.size(), 1u);
    // The refused updates also carried the new name "Keyed". The old name shows that an update is
    // applied whole or not at all, and the list size shows that the refused creations left no rows
    // behind.
    EXPECT_EQ(listed[0]["name"], "Local");
    // The key must not end up in the database as a substitute for the keyring.
    EXPECT_EQ(key_column(local["id"]), "");
}

TEST_F(NoKeyring, a_key_less_local_server_transcribes_and_one_that_wants_a_key_says_the_keyring_is_missing)
{
    Json local = json_of(call(create_provider, "create_provider", {{"input", input("whisper-cpp", "Local", "")}}));
    std::string id = local["id"];
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text": "hello there"})"));
    // The missing keyring does not stop the request: it is sent without a key, and this server
    // accepts that.
    EXPECT_EQ(transcribe_with(id), "hello there");

    for (int status : {401, 403}) {
        // The server's own "no key" would mislead the user, who may well have stored one. When the
        // key could not be read, both refusal statuses give the keyring message instead.
        fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(status, R"({"error": {"message": "no key"}})"));
        set_ui_language(Language::English);
        EXPECT_EQ(transcribe_with(id), read_en) << status;
        set_ui_language(Language::Chinese);
        EXPECT_EQ(transcribe_with(id), read_zh) << status;
    }
}

TEST_F(NoKeyring, a_sign_in_lasts_while_the_app_runs_and_the_built_in_service_transcribes)
{
    Json builtin = json_of(call(create_provider, "create_provider", {{"input", input("quorvane", "Quorvane", "")}}));
    fake.on("POST", "/v1/auth/verify", FakeReply::json(200, R"({"token": "tok-1", "user": {}})"));
    EXPECT_EQ(json_of(call(account_verify, "account_verify", {{"identity", {{"email", "a@b.c"}}}, {"code", "1"}})),
              Json(nullptr));
    // The sign-in succeeds, but the token is not written to the provider's row.
    EXPECT_EQ(key_column(builtin["id"]), "");

    Json listed = json_of(call(list_providers, "list_providers"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["apiKey"], "tok-1");
    // Once a token is held in memory the key is known, so the flag is left out altogether rather
    // than set to false.
    EXPECT_FALSE(listed[0].contains("keyUnavailable"));

    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text": "from the service"})"));
    // No id is given, so this also shows that the default resolves to the built-in service and
    // that its request carries the session's token.
    EXPECT_EQ(transcribe_with(std::nullopt), "from the service");
    EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer tok-1");

    // The next start has no session: the token was never written anywhere.
    app.state().credentials = platform::make_secret_store();
    // A new store object takes the place of a new process. Loading still succeeds, with an empty
    // key and the flag set, so a lost session does not make the provider itself unusable.
    auto restarted = ai::load_provider(app.state(), builtin["id"].get<std::string>());
    ASSERT_TRUE(restarted.ok());
    EXPECT_EQ(restarted->api_key, "");
    EXPECT_TRUE(restarted->key_unavailable);
}

}  // namespace
}  // namespace qv
