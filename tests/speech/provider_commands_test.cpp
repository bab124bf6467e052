// The provider commands: records created, rewritten and deleted with the default-provider setting
// and the "providers" announcement kept in step.
#include "ai/provider_commands.h"
#include "db/settings.h"
#include "speech_fixture.h"

namespace qv {
namespace {

class ProviderCommands : public test::SpeechTest {
protected:
    Result<Reply> call(Result<Reply> (*body)(App&, const CommandRequest&), const std::string& command, Json args = Json::object())
    {
        CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return body(app, request);
    }
    Json input(const std::string& name, const std::string& key = "sk")
    {
        return Json {{"preset", "whisper-cpp"}, {"name", name}, {"baseUrl", " http://127.0.0.1:8477/ "},
                     {"apiKey", key}, {"model", " local "}, {"options", Json::object()}};
    }
    std::optional<std::string> default_id()
    {
        return db::load_settings(*pool)->default_transcription_provider_id;
    }
    void set_default(std::optional<std::string> id)
    {
        auto settings = *db::load_settings(*pool);
        settings.default_transcription_provider_id = std::move(id);
        ASSERT_TRUE(db::store_settings(*pool, settings).ok());
    }
};

TEST_F(ProviderCommands, presets_follow_the_interface_language_of_the_call)
{
    auto en = call(provider_presets, "provider_presets");
    EXPECT_EQ(std::get<Json>(*en)[1]["label"], "Local Whisper");
    EXPECT_EQ(std::get<Json>(*en)[1]["note"], "whisper.cpp running on this computer. Nothing leaves your computer.");
    set_ui_language(Language::Chinese);
    auto zh = call(provider_presets, "provider_presets");
    ASSERT_EQ(std::get<Json>(*zh).size(), 2u);
    EXPECT_EQ(std::get<Json>(*zh)[0]["label"], "言舟");
    EXPECT_EQ(std::get<Json>(*zh)[1]["label"], "本地 Whisper");
}

TEST_F(ProviderCommands, the_first_record_created_becomes_the_default)
{
    auto created = call(create_provider, "create_provider", {{"input", input("Local")}});
    ASSERT_TRUE(created.ok()) << error_message(created.error());
    Json record = std::get<Json>(*created);
    EXPECT_EQ(record["baseUrl"], "http://127.0.0.1:8477/");
    EXPECT_EQ(record["model"], "local");
    EXPECT_EQ(record["apiKey"], "sk");
    EXPECT_EQ(record["options"], Json::object());
    EXPECT_EQ(default_id(), record["id"].get<std::string>());
    EXPECT_EQ(events_named("providers"), 1u);

    auto second = call(create_provider, "create_provider", {{"input", input("Another")}});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(default_id(), record["id"].get<std::string>());

    set_default("a-deleted-record");
    ASSERT_TRUE(call(create_provider, "create_provider", {{"input", input("Third")}}).ok());
    EXPECT_EQ(default_id(), "a-deleted-record");

    auto listed = call(list_providers, "list_providers");
    std::vector<std::string> names;
    for (const auto& r : std::get<Json>(*listed)) names.push_back(r["name"]);
    EXPECT_EQ(names, (std::vector<std::string> {"Another", "Local", "Third"}));
}

TEST_F(ProviderCommands, input_that_is_not_a_provider_is_refused_with_the_reader_text)
{
    Json partial = input("Local");
    partial.erase("model");
    auto created = call(create_provider, "create_provider", {{"input", partial}});
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(error_message(created.error()), "invalid args `input` for command `create_provider`: missing field `model`");
    auto missing = call(update_provider, "update_provider", {{"input", input("Local")}});
    EXPECT_EQ(error_message(missing.error()), "command update_provider missing required key id");
    EXPECT_TRUE(keys->items().empty());
    EXPECT_EQ(events_named("providers"), 0u);
}

// A record of a kind the preset table does not list used to be stored, and the next start deleted it.
TEST_F(ProviderCommands, a_kind_of_service_that_is_not_offered_is_refused_in_words)
{
    auto record = add_provider("whisper-cpp", "Local", "old");
    Json foreign = input("Foreign", "sk-foreign");
    foreign["preset"] = "openai";
    struct Case {
        Language language;
        const char* text;
    } cases[] = {
        {Language::English, "\"openai\" is not a kind of speech service that Quorvane knows. Choose one of the services offered."},
        {Language::Chinese, "言舟不支持“openai”这种语音识别服务，请从列出的服务中选择"},
    };
    for (const auto& c : cases) {
        set_ui_language(c.language);
        auto created = call(create_provider, "create_provider", {{"input", foreign}});
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(error_message(created.error()), c.text);
        auto updated = call(update_provider, "update_provider", {{"id", record.id}, {"input", foreign}});
        ASSERT_FALSE(updated.ok());
        EXPECT_EQ(error_message(updated.error()), c.text);
    }
    auto rows = ai::load_providers(*pool, *keys);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).preset, "whisper-cpp");
    EXPECT_EQ(keys->items(), (std::map<std::string, std::string> {{record.id, "old"}}));
    EXPECT_EQ(events_named("providers"), 0u);
}

TEST_F(ProviderCommands, update_rewrites_a_record_and_refuses_an_unknown_one)
{
    auto record = add_provider("whisper-cpp", "Local", "old");
    auto updated = call(update_provider, "update_provider", {{"id", record.id}, {"input", input("Renamed", "new")}});
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(std::get<Json>(*updated)["name"], "Renamed");
    EXPECT_EQ(std::get<Json>(*updated)["createdAt"], record.created_at);
    EXPECT_EQ(keys->items().at(record.id), "new");
    EXPECT_EQ(events_named("providers"), 1u);

    auto unknown = call(update_provider, "update_provider", {{"id", "nope"}, {"input", input("X")}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(error_message(unknown.error()), "provider nope not found");
    EXPECT_EQ(events_named("providers"), 1u);
}

TEST_F(ProviderCommands, deleting_the_default_provider_clears_the_setting)
{
    auto record = add_provider("whisper-cpp", "Local", "sk");
    auto other = add_provider("quorvane", "Quorvane");
    set_default(record.id);
    ASSERT_TRUE(call(delete_provider, "delete_provider", {{"id", other.id}}).ok());
    EXPECT_EQ(default_id(), record.id);
    ASSERT_TRUE(call(delete_provider, "delete_provider", {{"id", record.id}}).ok());
    EXPECT_EQ(default_id(), std::nullopt);
    EXPECT_TRUE(keys->items().empty());

    auto unknown = call(delete_provider, "delete_provider", {{"id", "never-was"}});
    ASSERT_TRUE(unknown.ok());
    EXPECT_EQ(std::get<Json>(*unknown), Json(nullptr));
    EXPECT_EQ(events_named("providers"), 3u);
}

TEST_F(ProviderCommands, a_keyring_that_refuses_a_removal_keeps_the_record_and_says_so)
{
    auto record = add_provider("whisper-cpp", "Local", "sk");
    keys->fail_removals("the keyring is locked");
    auto deleted = call(delete_provider, "delete_provider", {{"id", record.id}});
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(error_message(deleted.error()), "Could not use the system keyring: the keyring is locked");
    EXPECT_EQ(ai::load_providers(*pool, *keys)->size(), 1u);
    EXPECT_EQ(events_named("providers"), 0u);
}

}  // namespace
}  // namespace qv
