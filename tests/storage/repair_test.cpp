// The start-up repair: provider rows, the default provider, the usage back-fill, the language.
#include "ai/presets.h"
#include "build_config.h"
#include "db/open.h"
#include "db/providers.h"
#include "db/repair.h"
#include "db/settings.h"
#include "storage_fixture.h"

using namespace qv;
using namespace qv::db;

namespace {

// Tests that need a start-up over existing data write rows through the open pool and then call
// reopen(), because open_database runs the repair on the file it opens. Others call backfill_usage
// or repair_startup_data directly, to see the error or to pass in an environment.
class Repair : public test::StorageTest {
protected:
    // Both holders of the pool let go before the file is opened again, so the start is a fresh
    // one. Only the fixture's pool is set afterwards; the app's state stays without one, so tests
    // here work through pool after this call.
    void reopen()
    {
        pool.reset();
        app.state().pool.reset();
        auto opened = open_database(database_file());
        ASSERT_TRUE(opened.ok()) << error_message(opened.error());
        pool = *opened;
    }
    // Gives the stored text as it is, unparsed, so a test can tell an untouched document from one
    // that was rewritten with equal values. The 'app' row must exist, since the result is
    // dereferenced unchecked.
    std::string settings_text()
    {
        return *(*pool->fetch_optional("SELECT value FROM settings WHERE key = 'app'"))->text("value");
    }
    // Inserts directly with SQL, so a row can carry a preset or base URL that the repair will
    // object to. The time 't0' is no real time stamp, which makes a row the repair has not written
    // easy to recognise.
    void raw_provider(const std::string& id, const std::string& preset, const std::string& name, const std::string& url,
                      const std::string& key = "")
    {
        ASSERT_TRUE(pool->execute("INSERT INTO providers (id, preset, name, base_url, api_key, model, options, created_at, "
                                  "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'm', '{\"o\":1}', 't0', 't0')",
                                  {id, preset, name, url, key})
                        .ok());
    }
};

}  // namespace

TEST_F(Repair, NewDatabaseGetsTheBuiltInProviderAsDefault)
{
    auto providers = *load_providers(*pool);
    ASSERT_EQ(providers.size(), 1u);
    const auto& p = providers[0];
    EXPECT_EQ(p.preset, "quorvane");
    EXPECT_EQ(p.name, "Quorvane");
    EXPECT_EQ(p.base_url, build::service_base_url);
    EXPECT_EQ(p.api_key, "");
    EXPECT_EQ(p.model, "qwen-audio-3.1-asr-flash");
    EXPECT_TRUE(p.options.is_null());
    EXPECT_EQ(load_settings(*pool)->default_transcription_provider_id, p.id);
    // The mark is set even when there was nothing to count. Without it, takes recorded later would
    // be counted again at the next start.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM settings WHERE key = 'usage_backfilled'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM usage"), 0);
    EXPECT_EQ(log_text().find("usage: counted"), std::string::npos);
}

// One restart has to do three things that depend on each other: drop the row with the foreign
// preset, mend the built-in row, and move the default away from the dropped row.
TEST_F(Repair, ProviderRowsFollowThePresetTable)
{
    auto builtin = (*load_providers(*pool))[0];
    raw_provider("foreign", "openai", "A foreign", "https://x");
    raw_provider("local", "whisper-cpp", "Local", "http://127.0.0.1:8477");
    // The added slash is enough to make the base URL differ from the built-in one. The key is
    // changed too, to show that the repair corrects the URL and leaves the rest of the row alone.
    ASSERT_TRUE(pool->execute("UPDATE providers SET base_url = ?1 || '/', api_key = 'legacy' WHERE id = ?2",
                              {std::string(build::service_base_url), builtin.id})
                    .ok());
    // The default names the row that is about to go, so it has to be chosen again after the
    // removal.
    ASSERT_TRUE(update_settings(*pool, [](AppSettings& s) {
                    s.default_transcription_provider_id = "foreign";
                    return true;
                }).ok());
    reopen();
    auto providers = *load_providers(*pool);
    ASSERT_EQ(providers.size(), 2u);
    // Providers come back ordered by name, so "Local" precedes "Quorvane".
    EXPECT_EQ(providers[0].id, "local");
    const auto& fixed = providers[1];
    EXPECT_EQ(fixed.id, builtin.id);
    EXPECT_EQ(fixed.base_url, build::service_base_url);
    EXPECT_EQ(fixed.api_key, "legacy");
    EXPECT_EQ(fixed.name, builtin.name);
    EXPECT_EQ(fixed.created_at, builtin.created_at);
    EXPECT_GT(fixed.updated_at, builtin.updated_at);
    // The new default is the built-in provider, not simply the first row in the list, which is
    // "local".
    EXPECT_EQ(load_settings(*pool)->default_transcription_provider_id, builtin.id);

    // Right base URL: not written at all.
    reopen();
    // fixed points into the list loaded before this second restart, so it still holds the earlier
    // time. An equal time shows that a correct row is not written again.
    EXPECT_EQ((*load_providers(*pool))[1].updated_at, fixed.updated_at);
}

TEST_F(Repair, OnlyTheFirstBuiltInRowByNameIsKeptInLine)
{
    ASSERT_TRUE(pool->execute("DELETE FROM providers").ok());
    // Inserted in reverse name order, so that picking by name and picking by insertion give
    // different answers: "A" has to win although "B" came first.
    raw_provider("second", "quorvane", "B", "https://old/v1");
    raw_provider("first", "quorvane", "A", "https://old/v1");
    reopen();
    auto providers = *load_providers(*pool);
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0].base_url, build::service_base_url);
    EXPECT_EQ(providers[1].base_url, "https://old/v1");
    // The second row keeps both its old URL and 't0', so it was not written at all.
    EXPECT_EQ(providers[1].updated_at, "t0");
    // The stored default still named the deleted original row, and the repair replaced it with the
    // row it keeps in line.
    EXPECT_EQ(load_settings(*pool)->default_transcription_provider_id, "first");
}

TEST_F(Repair, DefaultNamingAnExistingRowIsLeftAlone)
{
    raw_provider("local", "whisper-cpp", "Local", "http://127.0.0.1:8477");
    // The odd spacing is deliberate: parsing and writing the settings back would be unlikely to
    // reproduce it, so equal text means the document was left alone.
    std::string kept = R"({ "defaultTranscriptionProviderId" : "local" })";
    ASSERT_TRUE(pool->execute("UPDATE settings SET value = ?1 WHERE key = 'app'", {kept}).ok());
    reopen();
    EXPECT_EQ(settings_text(), kept);
}

TEST_F(Repair, BackfillCountsOldTakesOnce)
{
    // Removing the mark makes the next start treat the database as one whose takes were never
    // counted.
    ASSERT_TRUE(pool->execute("DELETE FROM settings WHERE key = 'usage_backfilled'").ok());
    // The rows separate two rules. The word count is recomputed for each take, even over a stale
    // 9, while a usage row needs the status to be exactly 'ok', so 'OK' and ' ok' do not qualify.
    ASSERT_TRUE(pool->execute("INSERT INTO takes (id, output, duration_ms, word_count, status, created_at) VALUES "
                              "('empty', '', 100, 9, 'ok', '2023-01-01T00:00:00+00:00'),"
                              "('five', 'one two three four five', 2000, 0, 'ok', '2023-01-02T00:00:00.5+00:00'),"
                              "('failed', 'a b', 300, 0, 'error', '2023-01-03T00:00:00+00:00'),"
                              "('upper', 'x', 300, 0, 'OK', '2023-01-04T00:00:00+00:00'),"
                              "('spaced', 'x', 300, 0, ' ok', '2023-01-05T00:00:00+00:00')")
                    .ok());
    reopen();
    auto words = *pool->fetch_all("SELECT id, word_count FROM takes ORDER BY created_at");
    std::vector<std::int64_t> counts;
    for (auto& r : words) counts.push_back(*r.integer("word_count"));
    EXPECT_EQ(counts, (std::vector<std::int64_t> {0, 5, 2, 1, 1}));
    auto usage = *pool->fetch_all("SELECT created_at, words, duration_ms FROM usage ORDER BY created_at");
    // Five takes were recounted but only 'empty' and 'five' have the exact status. An empty output
    // still earns a usage row, with 0 words and its 100 ms.
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(*usage[0].text("created_at"), "2023-01-01T00:00:00+00:00");
    EXPECT_EQ(*usage[0].integer("words"), 0);
    EXPECT_EQ(*usage[0].integer("duration_ms"), 100);
    EXPECT_EQ(*usage[1].text("created_at"), "2023-01-02T00:00:00.5+00:00");
    EXPECT_EQ(*usage[1].integer("words"), 5);
    // The logged number is that of the recounted takes, 5, not that of the 2 usage rows.
    EXPECT_NE(log_text().find("[quorvane_lib::db::usage][INFO] usage: counted 5 take(s) from before"), std::string::npos)
        << log_text();

    ASSERT_TRUE(pool->execute("INSERT INTO takes (id, output, status, created_at) VALUES ('later', 'x', 'ok', 't')").ok());
    reopen();
    // The mark written by the first back-fill keeps 'later' out, so usage stays at 2 and nothing
    // is counted twice.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM usage"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM settings WHERE key = 'usage_backfilled'"), 1);
}

TEST_F(Repair, AnyBackfillMarkPreventsTheBackfill)
{
    // The value changes but the row stays: its presence alone decides.
    ASSERT_TRUE(pool->execute("UPDATE settings SET value = '' WHERE key = 'usage_backfilled'").ok());
    ASSERT_TRUE(pool->execute("INSERT INTO takes (id, output, status, created_at) VALUES ('t', 'x y', 'ok', 't')").ok());
    reopen();
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM usage"), 0);
    // With the mark there, the recount is skipped as well; otherwise 'x y' would give 2.
    EXPECT_EQ(count("SELECT word_count AS n FROM takes"), 0);
}

TEST_F(Repair, FailedBackfillRollsBackEverything)
{
    ASSERT_TRUE(pool->execute("DELETE FROM settings WHERE key = 'usage_backfilled'").ok());
    ASSERT_TRUE(pool->execute("INSERT INTO takes (id, output, status, created_at) VALUES ('a', 'x y', 'ok', 't1')").ok());
    // A take whose output is not text cannot be counted.
    ASSERT_TRUE(pool->execute("INSERT INTO takes (id, output, status, created_at) VALUES ('b', x'41', 'ok', 't2')").ok());
    // Called directly rather than through a restart, so that the error itself can be examined.
    auto failed = backfill_usage(*pool);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Db);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM usage"), 0);
    // Take 'a' could be counted and would have 2 words. It still shows 0, so no partial result
    // outlives the failure.
    EXPECT_EQ(count("SELECT word_count AS n FROM takes WHERE id = 'a'"), 0);
    // With no mark left behind, the next start tries the back-fill again.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM settings WHERE key = 'usage_backfilled'"), 0);
}

TEST_F(Repair, LanguageFollowsTheSetting)
{
    // Both readers answer for LANG alone and return null for other names, so the environment of
    // the machine running the tests has no influence.
    auto english_system = [](const char* name) -> const char* { return std::string_view(name) == "LANG" ? "en_US.UTF-8" : nullptr; };
    auto chinese_system = [](const char* name) -> const char* { return std::string_view(name) == "LANG" ? "zh_CN.UTF-8" : nullptr; };
    // The first two cases set the language against the system, and the setting wins. The other
    // three give the system's language; "ZH" on an English system stays English, so the match with
    // "zh" is case-sensitive.
    struct Case {
        const char* language;
        EnvReader env;
        Language expected;
    } cases[] = {
        {"zh", english_system, Language::Chinese},
        {"en", chinese_system, Language::English},
        {"ZH", english_system, Language::English},
        {"zh-Hans", chinese_system, Language::Chinese},
        {"system", english_system, Language::English},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(update_settings(*pool, [&](AppSettings& s) {
                        s.language = c.language;
                        return true;
                    }).ok());
        // Starts from the opposite language, so a repair that changed nothing would fail the
        // check.
        set_ui_language(c.expected == Language::Chinese ? Language::English : Language::Chinese);
        ASSERT_TRUE(repair_startup_data(*pool, c.env).ok());
        EXPECT_EQ(ui_language(), c.expected) << c.language;
    }
}

// A settings document with one unreadable field used to be replaced by the defaults at start-up, with
// no word in the log: the user's shortcut, language and retention were gone.
TEST_F(Repair, UnreadableSettingsAreKeptAsideAndWhatReadsSurvivesTheStart)
{
    // Two separate problems: theme has the wrong type, and the default provider names no existing
    // row. The other fields are readable and must come through.
    const std::string broken =
        R"({"theme":5,"language":"en","mainShortcut":"Ctrl+Alt+D","recordingRetention":"forever","defaultTranscriptionProviderId":"gone"})";
    ASSERT_TRUE(pool->execute("UPDATE settings SET value = ?1 WHERE key = 'app'", {broken}).ok());
    reopen();

    auto settings = *load_settings(*pool);
    EXPECT_EQ(settings.main_shortcut, "Ctrl+Alt+D");
    EXPECT_EQ(settings.language, "en");
    EXPECT_EQ(settings.recording_retention, RetentionPolicy::Forever);
    // Only the field that could not be read falls back to its default.
    EXPECT_EQ(settings.theme, "system");
    EXPECT_EQ(settings.default_transcription_provider_id, (*load_providers(*pool))[0].id);
    EXPECT_TRUE(settings_from_text(settings_text()).has_value()) << "the stored document reads again";

    auto kept = *pool->fetch_all("SELECT key, value FROM settings WHERE key LIKE 'app.unreadable-%'");
    ASSERT_EQ(kept.size(), 1u);
    // The copy is the original text byte for byte, including the field that was rejected.
    EXPECT_EQ(*kept[0].text("value"), broken);
    auto log = log_text();
    EXPECT_NE(log.find("[quorvane_lib::db::settings][WARN] the stored settings could not be read (invalid type: integer "
                       "`5`, expected a string for `theme`); kept them as settings key \"" +
                       *kept[0].text("key") + "\""),
              std::string::npos)
        << log;

    reopen();
    EXPECT_EQ(pool->fetch_all("SELECT key FROM settings WHERE key LIKE 'app.unreadable-%'")->size(), 1u)
        << "a readable document is not copied again";
}
