// Provider records with their keys in the credential store: JSON forms, strict reading of what the
// page sends, the choice of a run's provider, and every credential-store failure.
#include "ai/strict_json.h"
#include "platform/linux/secret_store.h"
#include "speech_fixture.h"

namespace qv::ai {
namespace {

using test::SpeechTest;

TEST(ProviderJson, presets_go_to_the_page_in_key_order_and_the_interface_language)
{
    set_ui_language(Language::Chinese);
    Json zh = serialize_preset(builtin_presets()[1]);
    EXPECT_EQ(zh.dump(), R"({"id":"whisper-cpp","label":"本地 Whisper","baseUrl":"http://127.0.0.1:8477",)"
                         R"("defaultModel":"local","models":[],"keyUrl":"","note":"在本机运行 whisper.cpp，数据不离开你的电脑",)"
                         R"("opus":false,"needsKey":false})");
    set_ui_language(Language::English);
    Json en = serialize_preset(builtin_presets()[0]);
    EXPECT_EQ(en["label"], "Quorvane");
    EXPECT_EQ(en["opus"], true);
}

TEST(ProviderJson, records_go_to_the_page_with_their_key_and_options_value)
{
    ProviderRecord record {"id-1", "whisper-cpp", "Local", "http://x", "sk", "local", Json {{"a", 1}}, "t1", "t2"};
    EXPECT_EQ(serialize_provider(record).dump(),
              R"({"id":"id-1","preset":"whisper-cpp","name":"Local","baseUrl":"http://x","apiKey":"sk",)"
              R"("model":"local","options":{"a":1},"createdAt":"t1","updatedAt":"t2"})");
}

TEST(ProviderJson, reads_what_the_page_sends_strictly)
{
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m","extra":[1]})", ""},
        {R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m","options":{"x":1}})", ""},
        {R"(["p","n","u","k","m"])", ""},
        {R"(["p","n","u","k","m",{"x":1}])", ""},
        {R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k"})", "missing field `model`"},
        {R"({"name":"n","baseUrl":"u","apiKey":"k"})", "missing field `preset`"},
        {R"({"preset":"p","name":"n","name":"o","baseUrl":"u","apiKey":"k","model":"m"})", "duplicate field `name`"},
        {R"({"preset":"p","name":"n","baseUrl":"u","apiKey":5,"model":"m"})", "invalid type: integer `5`, expected a string"},
        {R"({"preset":"p","name":null,"baseUrl":"u","apiKey":"k","model":"m"})", "invalid type: null, expected a string"},
        {R"(["p","n","u","k"])", "invalid length 4, expected struct ProviderInput with 6 elements"},
        {R"(["p","n","u","k","m",null,7])", "invalid length 7, expected fewer elements in array"},
        {R"(["p","n","u",true,"m"])", "invalid type: boolean `true`, expected a string"},
        {R"("provider")", "invalid type: string \"provider\", expected struct ProviderInput"},
        {R"(12)", "invalid type: integer `12`, expected struct ProviderInput"},
    };
    for (const auto& c : cases) {
        auto input = parse_provider_input(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(input.ok()) << c.text << ": " << error_message(input.error());
            continue;
        }
        ASSERT_FALSE(input.ok()) << c.text;
        EXPECT_EQ(error_source(input.error())->text, c.error) << c.text;
    }
    auto five = parse_provider_input(R"(["p","n"," u ","k","m"])");
    ASSERT_TRUE(five.ok());
    EXPECT_EQ(five->base_url, " u ");
    EXPECT_TRUE(five->options.is_null());
    auto absent = parse_provider_input(R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m"})");
    ASSERT_TRUE(absent.ok());
    EXPECT_TRUE(absent->options.is_null());
}

TEST_F(SpeechTest, keys_live_in_the_credential_store_and_never_in_the_table)
{
    auto record = add_provider("whisper-cpp", "Local", "sk-secret");
    EXPECT_EQ(record.api_key, "sk-secret");
    EXPECT_EQ(key_column(record.id), "");
    EXPECT_EQ(keys->items().at(record.id), "sk-secret");

    auto loaded = load_provider(*pool, *keys, record.id);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->api_key, "sk-secret");

    ProviderInput emptied {"whisper-cpp", "Local", "u", "", "m", nullptr};
    ASSERT_TRUE(write_provider(*pool, *keys, record.id, emptied).ok());
    EXPECT_FALSE(keys->items().contains(record.id));
    EXPECT_EQ(load_provider(*pool, *keys, record.id)->api_key, "");

    ProviderInput rekeyed {"whisper-cpp", "Local", "u", "sk-2", "m", nullptr};
    ASSERT_TRUE(write_provider(*pool, *keys, record.id, rekeyed).ok());
    ASSERT_TRUE(delete_provider_row(*pool, *keys, record.id).ok());
    EXPECT_TRUE(keys->items().empty());
    EXPECT_TRUE(delete_provider_row(*pool, *keys, "no-such-id").ok());
}

TEST_F(SpeechTest, a_key_left_in_the_column_moves_to_the_store_on_first_read)
{
    auto record = add_provider("whisper-cpp", "Old");
    ASSERT_TRUE(pool->execute("UPDATE providers SET api_key = 'legacy-key' WHERE id = ?1", {record.id}).ok());

    keys->fail_writes("locked");
    auto kept = load_providers(*pool, *keys);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->at(0).api_key, "legacy-key");
    EXPECT_EQ(key_column(record.id), "legacy-key");  // the store refused it: the column keeps it

    keys->fail_writes("");
    auto moved = load_provider(*pool, *keys, record.id);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->api_key, "legacy-key");
    EXPECT_EQ(key_column(record.id), "");
    EXPECT_EQ(keys->items().at(record.id), "legacy-key");
    EXPECT_EQ(load_provider(*pool, *keys, record.id)->api_key, "legacy-key");
}

// The file's own bytes: the database and its write-ahead log.
std::string database_bytes(const std::filesystem::path& database)
{
    std::string bytes = test::read_file(database);
    auto wal = database;
    wal += "-wal";
    if (std::filesystem::exists(wal)) bytes += test::read_file(wal);
    return bytes;
}

TEST_F(SpeechTest, a_moved_key_leaves_no_copy_in_the_database_file)
{
    const std::string key = "sk-legacy-7f3a9c2e41d84b6b";
    auto record = add_provider("whisper-cpp", "Old");
    // Written the way an older version kept it, and changed once, so that stale copies exist.
    ASSERT_TRUE(pool->execute("UPDATE providers SET api_key = ?2 WHERE id = ?1", {record.id, key + "-old"}).ok());
    ASSERT_TRUE(pool->execute("UPDATE providers SET api_key = ?2 WHERE id = ?1", {record.id, key}).ok());
    ASSERT_NE(database_bytes(dir / db::database_file_name).find(key), std::string::npos) << "the fixture holds the key";

    auto moved = load_providers(*pool, *keys);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->at(0).api_key, key);
    EXPECT_EQ(keys->items().at(record.id), key);
    EXPECT_EQ(database_bytes(dir / db::database_file_name).find(key), std::string::npos);
}

TEST_F(SpeechTest, a_store_that_refuses_the_key_stores_no_record)
{
    keys->fail_writes("Cannot create an item in a locked collection");
    ProviderInput input {"whisper-cpp", "Local", "u", "sk", "m", nullptr};
    auto record = insert_provider(*pool, *keys, input);
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(error_message(record.error()),
              "Could not use the system keyring: Cannot create an item in a locked collection");
    EXPECT_TRUE(load_providers(*pool, *keys)->empty());
}

TEST_F(SpeechTest, a_row_that_cannot_be_written_leaves_the_keys_as_they_were)
{
    auto kept = add_provider("whisper-cpp", "Kept", "old-key");
    ASSERT_TRUE(pool->execute("CREATE TRIGGER refuse_insert BEFORE INSERT ON providers BEGIN SELECT RAISE(ABORT, 'no'); END").ok());
    ASSERT_TRUE(pool->execute("CREATE TRIGGER refuse_update BEFORE UPDATE ON providers BEGIN SELECT RAISE(ABORT, 'no'); END").ok());
    ASSERT_TRUE(pool->execute("CREATE TRIGGER refuse_delete BEFORE DELETE ON providers BEGIN SELECT RAISE(ABORT, 'no'); END").ok());

    auto inserted = insert_provider(*pool, *keys, ProviderInput {"whisper-cpp", "New", "u", "new-key", "m", nullptr});
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.error().kind(), AppError::Kind::Db);

    auto written = write_provider(*pool, *keys, kept.id, ProviderInput {"whisper-cpp", "Kept", "u", "other", "m", nullptr});
    ASSERT_FALSE(written.ok());
    auto cleared = write_provider(*pool, *keys, kept.id, ProviderInput {"whisper-cpp", "Kept", "u", "", "m", nullptr});
    ASSERT_FALSE(cleared.ok());
    ASSERT_FALSE(delete_provider_row(*pool, *keys, kept.id).ok());

    EXPECT_EQ(keys->items(), (std::map<std::string, std::string> {{kept.id, "old-key"}}));
}

TEST_F(SpeechTest, keyring_failures_are_reported_and_lose_nothing)
{
    auto record = add_provider("whisper-cpp", "Local", "sk-1");

    keys->fail_writes("the keyring is locked");
    auto written = write_provider(*pool, *keys, record.id, ProviderInput {"whisper-cpp", "Renamed", "u", "sk-2", "m", nullptr});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(error_message(written.error()), "Could not use the system keyring: the keyring is locked");
    keys->fail_writes("");
    EXPECT_EQ(load_provider(*pool, *keys, record.id)->name, "Local");

    keys->fail_removals("no secrets service");
    ASSERT_FALSE(delete_provider_row(*pool, *keys, record.id).ok());
    auto still = load_provider(*pool, *keys, record.id);
    ASSERT_TRUE(still.ok());
    EXPECT_EQ(still->api_key, "sk-1");
    keys->fail_removals("");

    keys->fail_reads("the keyring is locked");
    auto listed = load_providers(*pool, *keys);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(error_message(listed.error()),
              "Could not use the system keyring: the keyring is locked");
}

TEST_F(SpeechTest, writing_an_unknown_record_is_not_found_and_touches_no_key)
{
    set_ui_language(Language::Chinese);
    auto written = write_provider(*pool, *keys, "gone", ProviderInput {"whisper-cpp", "n", "u", "sk", "m", nullptr});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(error_message(written.error()), "找不到服务 gone");
    EXPECT_EQ(keys->writes(), 0);
}

TEST_F(SpeechTest, resolves_the_provider_of_a_run)
{
    const std::string none = "No speech-to-text service is set up. Choose one in Settings.";
    EXPECT_EQ(error_message(resolve_provider(*pool, *keys, std::nullopt).error()), none);

    auto only = add_provider("whisper-cpp", "Only", "k1");
    EXPECT_EQ(resolve_provider(*pool, *keys, std::nullopt)->id, only.id);
    EXPECT_EQ(resolve_provider(*pool, *keys, std::string("deleted-id"))->id, only.id);
    EXPECT_EQ(resolve_provider(*pool, *keys, std::nullopt)->api_key, "k1");

    auto second = add_provider("quorvane", "Second");
    EXPECT_EQ(resolve_provider(*pool, *keys, second.id)->id, second.id);
    EXPECT_EQ(resolve_provider(*pool, *keys, only.id)->id, only.id);
    auto ambiguous = resolve_provider(*pool, *keys, std::nullopt);
    ASSERT_FALSE(ambiguous.ok());
    EXPECT_EQ(ambiguous.error().kind(), AppError::Kind::Provider);
    EXPECT_EQ(error_message(ambiguous.error()), none);
    set_ui_language(Language::Chinese);
    EXPECT_EQ(error_message(resolve_provider(*pool, *keys, std::string("deleted-id")).error()),
              "尚未设置语音识别服务，请在设置中选择");
}

// The real Secret Service in the private session that the test launcher starts.
TEST_F(SpeechTest, the_system_keyring_keeps_one_item_per_record)
{
    auto store = platform::make_secret_store();
    EXPECT_EQ(store->read("rec-1").value(), std::nullopt);
    ASSERT_TRUE(store->write("rec-1", "first").ok()) << error_message(store->write("rec-1", "first").error());
    ASSERT_TRUE(store->write("rec-2", "other").ok());
    ASSERT_TRUE(store->write("rec-1", "sk-émoji-🔑").ok());
    EXPECT_EQ(store->read("rec-1").value(), "sk-émoji-🔑");
    EXPECT_EQ(store->read("rec-2").value(), "other");
    ASSERT_TRUE(store->remove("rec-1").ok());
    EXPECT_EQ(store->read("rec-1").value(), std::nullopt);
    EXPECT_TRUE(store->remove("rec-1").ok());
    EXPECT_EQ(store->read("rec-2").value(), "other");

    auto record = insert_provider(*pool, *store, ProviderInput {"whisper-cpp", "Local", "u", "sk-real", "m", nullptr});
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(key_column(record->id), "");
    EXPECT_EQ(load_provider(*pool, *store, record->id)->api_key, "sk-real");
    ASSERT_TRUE(delete_provider_row(*pool, *store, record->id).ok());
    EXPECT_EQ(store->read(record->id).value(), std::nullopt);
}

TEST_F(SpeechTest, a_key_the_keyring_cannot_give_for_a_moment_fails_the_run_with_the_keyring_sentence)
{
    auto keyed = add_provider("whisper-cpp", "Keyed", "sk-moment-1");
    auto keyless = add_provider("whisper-cpp", "Keyless");
    fake.on("POST", "/v1/audio/transcriptions", test::FakeReply::json(200, R"({"text": "hello"})"));
    auto transcribe_with = [&](const std::string& id) {
        auto record = ai::load_provider(*pool, *keys, id);
        if (!record) return error_message(record.error());
        auto text = ai::transcribe(audio::EncodedAudio {audio::AudioFormat::Wav, "RIFF"}, *record, ai::Polish::Off, ai::Layout::Off,
                                   *app.state().http_client);
        return text ? text->text : error_message(text.error());
    };

    keys->lose_keyring(true);
    EXPECT_EQ(transcribe_with(keyed.id),
              "No keyring service (Secret Service) is running, so this service's key cannot be read. Start GNOME "
              "Keyring or KWallet and try again.");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(transcribe_with(keyed.id),
              "没有正在运行的密钥环服务（Secret Service），无法读取这个服务的密钥。请启动 GNOME Keyring 或 KWallet 后重试");
    EXPECT_EQ(fake.request_count(), 0u);

    // A record without a key is used as it is, and is sent no credential at all.
    EXPECT_EQ(transcribe_with(keyless.id), "hello");
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests().at(0).header("authorization"), std::nullopt);

    keys->lose_keyring(false);
    EXPECT_EQ(transcribe_with(keyed.id), "hello");
    EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer sk-moment-1");
}

}  // namespace
}  // namespace qv::ai
