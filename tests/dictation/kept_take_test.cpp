// What a dictation run keeps when the app quits during the transcription, when another program holds
// the database, when the disk is full or when the recordings folder is gone: the recording is on disk
// while the provider answers, the take is stored once the database is free, and whatever could not be
// kept is said to the user in the interface language.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>

#include "audio/wav.h"
#include "db/open.h"
#include "db/takes.h"
#include "recordings.h"
#include "run_harness.h"
#include "support/eventually.h"
#include "support/language_guard.h"

namespace qv::test {
namespace {

void start(RunHarness& h)
{
    auto started = start_run(h.app);
    ASSERT_TRUE(started.ok()) << error_message(started.error());
}

std::vector<db::Take> all_takes(db::Pool& pool)
{
    auto takes = db::list_takes(pool, std::nullopt, -1, std::nullopt);
    EXPECT_TRUE(takes.ok());
    return takes.ok() ? *takes : std::vector<db::Take> {};
}

std::size_t files_in(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// A second pool on the run's database file with options of the test's own, put in the run's place.
std::shared_ptr<db::Pool> reopen(RunHarness& h, const std::function<void(db::PoolOptions&)>& change)
{
    db::PoolOptions options;
    options.path = h.dir / "quorvane.sqlite3";
    change(options);
    auto pool = db::Pool::open(std::move(options));
    EXPECT_TRUE(pool.ok());
    if (!pool) return nullptr;
    h.app.state().pool = *pool;
    return *pool;
}

// Whether the recordings folder holds the whole recording of a one-second take.
bool holds_whole_recording(const std::filesystem::path& dir)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto bytes = read_recording(dir, it->path().filename().string());
        if (!bytes) continue;
        auto samples = audio::decode_wav(*bytes);
        if (samples && samples->size() == 16000) return true;
    }
    return false;
}

// A quit or a crash while the provider answers leaves what is on disk at that moment. The recording
// is written alongside the upload, so it is whole within moments of the upload's start; the database
// file and the recordings folder as they are then start a new app, which finds the recording and
// makes it a take that can be transcribed again.
TEST(KeptTake, RecordingOnDiskWhileTheProviderAnswersIsATakeAfterARestart)
{
    RunHarness h;
    start(h);
    h.transcribe_hold.close();
    h.in_background([&h] { (void)finish_run(h.app); });
    ASSERT_TRUE(h.transcribe_hold.wait_entered());
    ASSERT_TRUE(eventually([&h] { return holds_whole_recording(h.app.state().recordings_dir); }))
        << "the recording was not written while the provider answered";

    TempDir after;
    auto database = after / "quorvane.sqlite3";
    ASSERT_TRUE(h.pool().execute("VACUUM INTO ?1", {database.string()}).ok());
    std::filesystem::copy(h.app.state().recordings_dir, after / "recordings");
    h.transcribe_hold.open();
    h.join();

    auto pool = db::open_database(database);
    ASSERT_TRUE(pool.ok());
    ASSERT_TRUE(all_takes(**pool).empty()) << "the take was stored only after the provider answered";
    auto recordings = prepare_recordings_dir(**pool, database);
    ASSERT_TRUE(recordings.ok());
    auto takes = all_takes(**pool);
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].status, "error");
    EXPECT_EQ(takes[0].duration_ms, 1000);
    ASSERT_TRUE(takes[0].audio_file.has_value());
    EXPECT_TRUE(std::filesystem::exists(*recordings / *takes[0].audio_file));

    h.app.state().pool = *pool;
    h.app.state().recordings_dir = *recordings;
    auto again = retranscribe_take(h.app, takes[0].id);
    ASSERT_TRUE(again.ok()) << error_message(again.error());
    EXPECT_EQ(again->status, "ok");
    EXPECT_EQ(again->output, "Hello world.");
}

// Another program holds a write transaction on the database past the pool's busy time-out: the run
// tries again until the lock is gone, and the take is stored with its recording and its usage row (a
// lock of 30 s once cost the usage row: 3 takes, 2 rows). With History off, the usage row alone waits.
TEST(KeptTake, TakeAndUsageRowAreStoredOnceAnotherProgramLetsGoOfTheDatabase)
{
    struct Case {
        const char* name;
        db::RetentionPolicy history;
        std::size_t takes;
    };
    const Case cases[] = {
        {"history kept", db::RetentionPolicy::Forever, 1},
        {"history off", db::RetentionPolicy::Off, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.change_settings([&c](db::AppSettings& s) { s.history_retention = c.history; });
        // Every attempt at a write of the run: the transaction that stores take and usage row, or
        // either row alone.
        std::atomic<int> attempts {0};
        auto pool = reopen(h, [&attempts](db::PoolOptions& o) {
            o.busy_timeout = std::chrono::milliseconds(100);
            o.statement_hook = [&attempts](std::string_view sql) {
                if (sql.starts_with("BEGIN IMMEDIATE") || sql.starts_with("INSERT INTO takes") ||
                    sql.starts_with("INSERT INTO usage"))
                    ++attempts;
            };
        });
        ASSERT_TRUE(pool);

        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open((h.dir / "quorvane.sqlite3").c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        start(h);
        h.in_background([&h] { (void)finish_run(h.app); });
        bool retried = eventually([&] { return attempts.load() >= 3; }, std::chrono::seconds(60));
        EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        h.join();
        ASSERT_TRUE(retried) << "the run's rows were not tried again while the database was held";

        EXPECT_EQ(h.status().stage, Stage::Done);
        EXPECT_EQ(h.pasted(), std::vector<std::string> {"Hello world."});
        auto takes = h.takes();
        ASSERT_EQ(takes.size(), c.takes);
        if (c.takes) {
            EXPECT_EQ(takes[0].status, "ok");
            EXPECT_TRUE(takes[0].has_audio);
        }
        EXPECT_EQ(files_in(h.app.state().recordings_dir), c.takes);
        auto usage = h.usage();
        ASSERT_EQ(usage.size(), 1u) << "the usage row was lost to the lock";
        EXPECT_EQ(usage[0].words, 2);
        EXPECT_EQ(usage[0].duration_ms, 1000);
    }
}

struct NotKeptCase {
    const char* name;
    Language language;
    std::function<void(RunHarness&)> break_storage;  // runs while the run records
    std::string message;
    bool take_stored;  // the take is in History (without its recording)
    bool recording_left;  // the recording waits in the folder for the next start
};

void PrintTo(const NotKeptCase& c, std::ostream* out)
{
    *out << c.name;
}

// A database that can grow by no page: SQLite's own "database or disk is full" for a take with a long
// text. One connection, so that the limit holds for every statement.
void fill_the_disk(RunHarness& h)
{
    auto pool = reopen(h, [](db::PoolOptions& o) { o.max_connections = 1; });
    ASSERT_TRUE(pool);
    auto pages = pool->fetch_optional("PRAGMA page_count");
    ASSERT_TRUE(pages.ok() && *pages);
    auto count = (*pages)->integer("page_count");
    ASSERT_TRUE(count.ok());
    ASSERT_TRUE(pool->fetch_optional(fmt::format("PRAGMA max_page_count = {}", *count)).ok());
    std::string text(20000, 'a');
    h.script.transcription = {text, text};
}

void replace_the_folder_with_a_file(RunHarness& h)
{
    std::filesystem::remove_all(h.app.state().recordings_dir);
    write_file(h.app.state().recordings_dir, "");
}

const std::vector<NotKeptCase>& not_kept_cases()
{
    static const std::vector<NotKeptCase> cases = {
        {"full_disk", Language::English, fill_the_disk,
         "Your text was pasted, but it could not be saved to History because the disk is full. Its recording is "
         "kept and will appear in History the next time Quorvane starts.",
         false, true},
        {"full_disk_in_chinese", Language::Chinese, fill_the_disk,
         "文字已粘贴，但因磁盘已满未能保存到历史记录。录音已保留，下次启动言舟时会出现在历史记录中。", false, true},
        {"recordings_folder_replaced_by_a_file", Language::English, replace_the_folder_with_a_file,
         "Your text was pasted and saved, but its recording could not be kept because the recordings folder is "
         "missing or is not a folder.",
         true, false},
        {"recordings_folder_replaced_by_a_file_in_chinese", Language::Chinese, replace_the_folder_with_a_file,
         "文字已粘贴并保存，但因录音文件夹不存在或不是文件夹未能保留录音。", true, false},
    };
    return cases;
}

class NotKept : public ::testing::TestWithParam<NotKeptCase> {};

TEST_P(NotKept, UserIsToldWhatWasNotKeptAndWhy)
{
    const auto& c = GetParam();
    LanguageGuard language;
    RunHarness h;
    set_ui_language(c.language);
    start(h);
    c.break_storage(h);
    auto finished = finish_run(h.app);
    set_ui_language(Language::English);

    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(h.status().stage, Stage::Error);
    EXPECT_EQ(h.status().message, std::optional<std::string>(c.message));
    EXPECT_EQ(h.pasted().size(), 1u) << "the text is delivered whatever happens to the take";
    EXPECT_FALSE(h.mic_busy());

    auto takes = h.takes();
    ASSERT_EQ(takes.size(), c.take_stored ? 1u : 0u);
    if (c.take_stored) {
        EXPECT_EQ(takes[0].status, "ok");
        auto stored = all_takes(h.pool());
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_FALSE(stored[0].audio_file.has_value()) << "the take claims a recording that was not kept";
    }
    EXPECT_EQ(files_in(h.app.state().recordings_dir), c.recording_left ? 1u : 0u);

    auto check = h.pool().fetch_optional("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok() && *check);
    EXPECT_EQ((*check)->text("integrity_check").value_or(""), "ok");
}

INSTANTIATE_TEST_SUITE_P(Dictation, NotKept, ::testing::ValuesIn(not_kept_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
