// The settings document: its default text, the strict reading of stored text, the page's value, and
// serialised read-change-store.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "db/settings.h"
#include "error.h"
#include "support/temp_dir.h"

using namespace qv;
using namespace qv::db;

namespace {

// Compared as exact text, so a change in key order, spacing or any default shows up here. A field
// added to the settings needs its key in this text, and the counts of 16 elsewhere in the tests
// change with it.
constexpr const char* default_text =
    R"({"theme":"system","language":"system","inputDevice":null,"activation":"toggle","mainShortcut":"Alt+Space",)"
    R"("cancelShortcut":"Escape","currentFolderId":null,"defaultTranscriptionProviderId":null,"showOverlay":true,)"
    R"("historyRetention":"forever","recordingRetention":"month","autoUpdate":true,"polish":true,"layout":true,)"
    R"("tourDone":false,"showShortcutHelp":true})";

// Creates a bare settings table instead of opening the full database, so a test starts with no row
// under 'app' and with no provider id filled in.
class SettingsDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        PoolOptions options;
        options.path = dir / "quorvane.sqlite3";
        pool = *Pool::open(options);
        ASSERT_TRUE(pool->execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)").ok());
    }
    // Writes the row past the serialiser, so that text no store would produce can be read back.
    // REPLACE lets a loop call it again and again for the one key.
    void store_raw(const std::string& text)
    {
        ASSERT_TRUE(pool->execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('app', ?1)", {text}).ok());
    }
    // Dereferences the row without a check, so a row under 'app' must have been stored first.
    std::string stored()
    {
        return *(*pool->fetch_optional("SELECT value FROM settings WHERE key = 'app'"))->text("value");
    }
    // Declared before the pool and therefore destroyed after it, so the fixture lets go of the
    // database before the folder object goes.
    test::TempDir dir;
    std::shared_ptr<Pool> pool;
};

}  // namespace

TEST_F(SettingsDocument, NewDatabaseLoadsAndStoresTheDefaults)
{
    // Loading from the empty table gives the defaults as a success, not as a missing-row error.
    auto loaded = load_settings(*pool);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, default_settings());
    ASSERT_TRUE(store_settings(*pool, *loaded).ok());
    EXPECT_EQ(stored(), default_text);
    EXPECT_EQ(*serialize_settings(default_settings()), default_text);
}

TEST_F(SettingsDocument, StoredTextReadingTable)
{
    // Each expectation starts from the defaults and changes only what its text can still supply.
    AppSettings no_cancel;
    no_cancel.cancel_shortcut.reset();
    AppSettings week;
    week.history_retention = RetentionPolicy::Week;
    AppSettings three;
    three.theme = "dark";
    three.language = "zh";
    three.input_device = "pulse:mic";
    AppSettings unicode;
    unicode.main_shortcut = "言舟\"\\";
    AppSettings dark;
    dark.theme = "dark";
    // A text that is no settings document at all keeps nothing, but lets no guess delete anything.
    AppSettings keep_all;
    // The default for recordings is a month, which would let a sweep delete them; history already
    // defaults to forever, so only this field has to change.
    keep_all.recording_retention = RetentionPolicy::Forever;
    AppSettings f9_keep_recordings;
    f9_keep_recordings.main_shortcut = "F9";
    f9_keep_recordings.recording_retention = RetentionPolicy::Forever;
    const auto defaults = default_settings();
    // Empty or blank text counts as no settings and gives the defaults, while text that cannot be
    // read as a document gives keep_all. Arrays are read by position and may stop early:
    // ["dark",1] sets the theme, and the unreadable 1 leaves the language at its default.
    // Seventeen elements exceed the 16 fields, so that whole array is refused. An unreadable
    // recordingRetention becomes forever instead of its default month. A variant may also be
    // written as {"week":null}, but {"week":1} is unreadable.
    struct Case {
        std::string text;
        AppSettings expected;
    } cases[] = {
        {"", defaults},
        {" \t\r\n", defaults},
        {"not json", keep_all},
        {"{}", defaults},
        {"[]", defaults},
        {"\xEF\xBB\xBF{}", keep_all},
        {R"({"theme":"dark"} x)", keep_all},
        {"\"app\"", keep_all},
        {"42", keep_all},
        {R"(["system","system",null,"toggle","Alt+Space","Escape",null,null,true,"forever","month",true,true,true,false,true,false])",
         keep_all},
        // One unreadable field: the readable ones stay, the unreadable one takes its default.
        {R"({"theme":"dark","theme":"light"})", defaults},
        {R"({"showOverlay":"true","theme":"dark"})", dark},
        {R"({"historyRetention":"year","theme":"dark"})", dark},
        {R"({"recordingRetention":5,"mainShortcut":"F9"})", f9_keep_recordings},
        {R"({"theme":null})", defaults},
        {R"({"tourDone":1})", defaults},
        {R"({"historyRetention":{"week":1}})", defaults},
        {R"(["dark",1])", dark},
        {R"({"cancelShortcut":null})", no_cancel},
        {R"({"historyRetention":{"week":null}})", week},
        {R"( {"historyRetention":"week","extra":{"deep":[1,2,{"x":null}]},"extra":7} )", week},
        {R"(["dark","zh","pulse:mic"])", three},
        {R"({"mainShortcut":"言舟\"\\"})", unicode},
    };
    for (const auto& c : cases) {
        store_raw(c.text);
        auto loaded = load_settings(*pool);
        ASSERT_TRUE(loaded.ok()) << c.text;
        EXPECT_EQ(*loaded, c.expected) << c.text;
        EXPECT_EQ(stored(), c.text) << "reading never rewrites the stored text";
    }
}

TEST_F(SettingsDocument, AnUnreadableDocumentIsKeptAsideBeforeAnythingReplacesIt)
{
    // Only the theme is wrong, a number where a string belongs, so the other three fields must
    // survive the lenient load.
    const std::string broken = R"({"theme":5,"mainShortcut":"Ctrl+Shift+D","language":"zh","historyRetention":"week"})";
    store_raw(broken);
    EXPECT_FALSE(settings_from_text(broken).has_value()) << "the strict reading still refuses it";
    auto loaded = *load_settings(*pool);
    EXPECT_EQ(loaded.main_shortcut, "Ctrl+Shift+D");
    EXPECT_EQ(loaded.language, "zh");
    EXPECT_EQ(loaded.history_retention, RetentionPolicy::Week);
    EXPECT_EQ(loaded.theme, "system");

    ASSERT_TRUE(store_settings(*pool, loaded).ok());
    // The pattern leaves the end of the key open, so the test does not depend on how a copy is
    // named beyond its prefix.
    auto kept = *pool->fetch_all("SELECT key, value FROM settings WHERE key LIKE 'app.unreadable-%'");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(*kept[0].text("value"), broken);
    EXPECT_EQ(*load_settings(*pool), loaded);

    // A readable document is replaced without a copy.
    loaded.theme = "dark";
    ASSERT_TRUE(store_settings(*pool, loaded).ok());
    EXPECT_EQ(pool->fetch_all("SELECT key FROM settings WHERE key LIKE 'app.unreadable-%'")->size(), 1u);
}

TEST_F(SettingsDocument, ExtraKeyIsDroppedByTheNextStore)
{
    // Loading ignores the unknown key, and the store writes only the fields of the struct, so the
    // key is lost at the first store and not at the load.
    store_raw(R"({"theme":"light","somethingNew":[1]})");
    auto loaded = *load_settings(*pool);
    EXPECT_EQ(loaded.theme, "light");
    ASSERT_TRUE(store_settings(*pool, loaded).ok());
    EXPECT_EQ(stored().find("somethingNew"), std::string::npos);
    EXPECT_EQ(*load_settings(*pool), loaded);
}

TEST_F(SettingsDocument, BlobValueIsADatabaseError)
{
    // The two bytes spell {}, which would be a valid document as text; the column type does not
    // convert a blob, so the value's type alone causes the error.
    ASSERT_TRUE(pool->execute("INSERT INTO settings (key, value) VALUES ('app', x'7b7d')").ok());
    auto loaded = load_settings(*pool);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind(), AppError::Kind::Db);
}

// Unlike the lenient load from the database, reading a given value fails as a whole on one bad
// field. No database is needed, so there is no fixture.
TEST(SettingsValue, BreachesAreErrorsAndMissingKeysTakeDefaults)
{
    auto dark = settings_from_value(Json::parse(R"({"theme":"dark"})"));
    ASSERT_TRUE(dark.ok());
    AppSettings expected;
    expected.theme = "dark";
    EXPECT_EQ(*dark, expected);

    // The last case shows that the length is checked before the elements: 1 is no string for the
    // theme, yet the error speaks of length 17.
    struct Case {
        const char* value;
        const char* error;
    } cases[] = {
        {R"({"showOverlay":"true"})", "invalid type: string \"true\", expected a boolean for `showOverlay`"},
        {R"({"theme":null})", "invalid type: null, expected a string for `theme`"},
        {R"({"recordingRetention":"year"})",
         "unknown variant `year`, expected one of `off`, `week`, `month`, `forever` for `recordingRetention`"},
        {R"("dark")", "invalid type: string \"dark\", expected struct AppSettings"},
        {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]", "invalid length 17, expected struct AppSettings with 16 elements"},
    };
    for (const auto& c : cases) {
        auto read = settings_from_value(Json::parse(c.value));
        ASSERT_FALSE(read.ok()) << c.value;
        EXPECT_EQ(read.error().kind(), AppError::Kind::Json);
        EXPECT_EQ(read.error().wrapped()->text, c.error);
    }
}

// The change must hold off other stores from its load to its store. Were the save let in between,
// the change would then write its older copy over it and the dark theme would be lost.
TEST_F(SettingsDocument, ReadChangeStoreDoesNotLoseAConcurrentSave)
{
    AppSettings saved;
    saved.theme = "dark";
    // These outlive the callback, because the saver still uses the mutex and the flag after
    // update_settings has returned.
    std::mutex mutex;
    std::condition_variable done_cv;
    bool save_done = false;
    std::thread saver;
    auto after = update_settings(*pool, [&](AppSettings& s) {
        // A save arrives while this change is between its load and its store.
        saver = std::thread([&] {
            EXPECT_TRUE(store_settings(*pool, saved).ok());
            std::lock_guard lock(mutex);
            save_done = true;
            done_cv.notify_all();
        });
        std::unique_lock lock(mutex);
        // The wait has to be bounded: while the change holds off the save, save_done cannot become
        // true in here, so the expected course is to run out the 300 ms. If the save did get
        // through, the wait ends early and the final comparison fails.
        done_cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return save_done; });
        s.current_folder_id = "folder";
        return true;
    });
    // Joined before the final load, so that the save has finished, and before any assertion can
    // return while the thread is still joinable.
    saver.join();
    ASSERT_TRUE(after.ok());
    // The save ran after the change, whole: nothing of it is lost.
    EXPECT_EQ(*load_settings(*pool), saved);
}
