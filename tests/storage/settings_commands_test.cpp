// The settings commands: reading, saving with everything that follows a save, and their failures.
#include "db/settings.h"
#include "storage_fixture.h"

using namespace qv;
using namespace qv::db;

namespace {

// Each test sends a command through its real body and then looks in three places: the stored
// document, the shell calls recorded by the FakeApp, and the data-changed events.
class SettingsCommands : public test::StorageTest {
protected:
    // Filters the recorded calls down to the three a save makes and keeps their order, so
    // unrelated calls cannot upset the exact comparisons.
    std::vector<std::string> shell_calls()
    {
        std::vector<std::string> out;
        for (const auto& c : app.calls())
            if (c == "relabel_tray" || c == "set_main_window_title" || c == "register_shortcuts") out.push_back(c);
        return out;
    }
};

}  // namespace

TEST_F(SettingsCommands, GetAnswersTheStoredDocument)
{
    auto settings = json("get_settings");
    EXPECT_EQ(settings["theme"], "system");
    EXPECT_EQ(settings.size(), 16u);
    // This id is null in the default document, so the dereference relies on the freshly opened
    // database already having one stored.
    EXPECT_EQ(settings["defaultTranscriptionProviderId"], *load_settings(*pool)->default_transcription_provider_id);
}

TEST_F(SettingsCommands, SaveStoresWholeDocumentAndBringsTheAppInLine)
{
    set_ui_language(Language::English);
    auto answer = json("save_settings", {{"value", {{"language", "zh"}, {"theme", "dark"}}}});
    // Built from the defaults, so the provider id held since opening must also fall back to null.
    AppSettings expected;
    expected.language = "zh";
    expected.theme = "dark";
    EXPECT_EQ(answer, settings_to_json(expected));
    EXPECT_EQ(*load_settings(*pool), expected) << "left-out keys take their defaults, not the stored values";
    EXPECT_EQ(ui_language(), Language::Chinese);
    EXPECT_EQ(shell_calls(), (std::vector<std::string> {"relabel_tray", "set_main_window_title", "register_shortcuts"}));
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"settings"}));
}

TEST_F(SettingsCommands, SavingHistoryOffSweepsBeforeAnswering)
{
    // The row and its file must both be gone once the command has answered, not some time later.
    put_take("t", "2024-01-01T00:00:00+00:00", "t.wav");
    json("save_settings", {{"value", {{"historyRetention", "off"}}}});
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes"), 0);
    EXPECT_FALSE(std::filesystem::exists(recordings / "t.wav"));
    // The sweep announces history before the save announces settings.
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"history", "settings"}));
}

TEST_F(SettingsCommands, FailedShortcutRegistrationAnswersItsErrorButKeepsTheSettings)
{
    // Registration is the last of the three shell calls and comes after the store, so its failure
    // leaves F9 stored but ends the command before the settings event.
    app.set_register_shortcuts_result([] { return Result<void>(AppError::message("shortcuts failed")); });
    EXPECT_EQ(failure("save_settings", {{"value", {{"mainShortcut", "F9"}}}}), "shortcuts failed");
    EXPECT_EQ(load_settings(*pool)->main_shortcut, "F9");
    EXPECT_EQ(shell_calls(), (std::vector<std::string> {"relabel_tray", "set_main_window_title", "register_shortcuts"}));
    EXPECT_TRUE(data_changed().empty());
}

TEST_F(SettingsCommands, FailedStoreChangesNothingElse)
{
    set_ui_language(Language::English);
    // Without its table the store fails, and the language, the shell calls and the event all
    // depend on it having succeeded.
    ASSERT_TRUE(pool->execute("DROP TABLE settings").ok());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the database's own wording open.
    EXPECT_EQ(failure("save_settings", {{"value", {{"language", "zh"}}}}).rfind("database error: ", 0), 0u);
    EXPECT_EQ(ui_language(), Language::English);
    EXPECT_TRUE(shell_calls().empty());
    EXPECT_TRUE(data_changed().empty());
}

TEST_F(SettingsCommands, SweepFailureIsOnlyLogged)
{
    // The settings have their own table, so the store succeeds and only the sweep that follows it
    // fails; no history event is sent.
    ASSERT_TRUE(pool->execute("DROP TABLE takes").ok());
    auto answer = json("save_settings", {{"value", {{"historyRetention", "week"}}}});
    EXPECT_EQ(answer["historyRetention"], "week");
    EXPECT_NE(log_text().find("[quorvane_lib::commands][WARN] retention: database error: "), std::string::npos);
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"settings"}));
}

TEST_F(SettingsCommands, UnreadableValueIsRefusedBeforeAnything)
{
    auto before = *load_settings(*pool);
    EXPECT_EQ(failure("save_settings", {{"value", {{"showOverlay", "yes"}}}}),
              "invalid args `value` for command `save_settings`: invalid type: string \"yes\", expected a boolean for "
              "`showOverlay`");
    // A missing value and an unreadable one get different messages, and both are refused before
    // the store.
    EXPECT_EQ(failure("save_settings"), "command save_settings missing required key value");
    EXPECT_EQ(*load_settings(*pool), before);
    EXPECT_TRUE(shell_calls().empty());
}
