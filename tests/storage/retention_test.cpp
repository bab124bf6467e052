// Retention: the sweep under each pair of policies with an injected clock, the preview, the daily
// task, and the sweep's single transaction.
#include <sqlite3.h>

#include <condition_variable>
#include <thread>

#include "db/open.h"
#include "db/settings.h"
#include "retention.h"
#include "storage_fixture.h"

using namespace qv;
using namespace qv::db;
using namespace std::chrono;

namespace {

// The tests with an injected clock measure ages from this moment, so their cutoffs can be compared
// exactly.
const system_clock::time_point now_point = test::fixed_noon;
const WallClock fixed_now = [] { return now_point; };

// Counts in whole 24-hour steps and formats with stored_time, the text form that the cutoffs use
// as well, so the two can be compared as strings.
std::string days_ago(int days, system_clock::time_point from = now_point)
{
    return stored_time(from - hours {24 * days});
}

// Lets a test set both policies, fill in takes of known age, and then compare the rows and the
// recordings folder separately. A sweep has to keep the two in step.
class Retention : public test::StorageTest {
protected:
    void policies(RetentionPolicy takes, RetentionPolicy recordings)
    {
        ASSERT_TRUE(update_settings(*pool, [&](AppSettings& s) {
                        s.history_retention = takes;
                        s.recording_retention = recordings;
                        return true;
                    }).ok());
    }
    // Lists takes oldest first. "+rec" means that the row still names a recording; whether the
    // file exists is for files() to tell.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        auto all = pool->fetch_all("SELECT id, audio_file FROM takes ORDER BY created_at");
        for (auto& r : *all)
            out.push_back(*r.text("id") + (r.optional_text("audio_file")->has_value() ? "+rec" : ""));
        return out;
    }
    std::vector<std::string> files()
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(recordings)) out.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Takes 1, 10 and 40 days old, each with a recording, and one without.
    void three_ages()
    {
        // By age the order is d40, d10, bare, d1, which is the order rows() gives. A week's cutoff
        // falls between d10 and bare, a month's between d40 and d10.
        put_take("d40", days_ago(40), "d40.wav");
        put_take("d10", days_ago(10), "d10.wav");
        put_take("d1", days_ago(1), "d1.wav");
        put_take("bare", days_ago(2));
    }
};

}  // namespace

TEST_F(Retention, CutoffsNeverLetRecordingsOutliveTakes)
{
    // Recordings are set to stay forever but takes go after a week, so the recordings' cutoff is
    // pulled in to the same 7 days.
    auto c = retention_cutoffs(RetentionPolicy::Week, RetentionPolicy::Forever, fixed_now);
    EXPECT_EQ(c.history, days_ago(7));
    EXPECT_EQ(c.recordings, days_ago(7));
    // Off is a cutoff at the present moment, which makes anything older due. Forever is no cutoff
    // at all.
    c = retention_cutoffs(RetentionPolicy::Forever, RetentionPolicy::Off, fixed_now);
    EXPECT_FALSE(c.history.has_value());
    EXPECT_EQ(c.recordings, stored_time(now_point));
    // The shorter recording policy stands as it is; the takes' cutoff only limits a longer one.
    c = retention_cutoffs(RetentionPolicy::Month, RetentionPolicy::Week, fixed_now);
    EXPECT_EQ(c.history, days_ago(30));
    EXPECT_EQ(c.recordings, days_ago(7));
    c = retention_cutoffs(RetentionPolicy::Forever, RetentionPolicy::Forever, fixed_now);
    EXPECT_FALSE(c.history || c.recordings);
}

// Each case starts from the same four takes and checks rows, files, the log line and the
// announcement, since a sweep has to get all four right together.
TEST_F(Retention, SweepTable)
{
    struct Case {
        RetentionPolicy takes;
        RetentionPolicy recordings;
        std::vector<std::string> rows;
        std::vector<std::string> files;
        const char* log;  // nullptr: nothing logged and nothing announced
    } cases[] = {
        {RetentionPolicy::Forever, RetentionPolicy::Forever, {"d40+rec", "d10+rec", "bare", "d1+rec"},
         {"d1.wav", "d10.wav", "d40.wav"}, nullptr},
        {RetentionPolicy::Off, RetentionPolicy::Forever, {}, {}, "retention: removed 4 take(s) and 0 recording(s)"},
        {RetentionPolicy::Forever, RetentionPolicy::Off, {"d40", "d10", "bare", "d1"}, {},
         "retention: removed 0 take(s) and 3 recording(s)"},
        {RetentionPolicy::Week, RetentionPolicy::Forever, {"bare", "d1+rec"}, {"d1.wav"},
         "retention: removed 2 take(s) and 0 recording(s)"},
        {RetentionPolicy::Month, RetentionPolicy::Week, {"d10", "bare", "d1+rec"}, {"d1.wav"},
         "retention: removed 1 take(s) and 1 recording(s)"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pool->execute("DELETE FROM takes").ok());
        // Deleting rows with plain SQL leaves the files behind, so the previous case's recordings
        // are removed by hand.
        for (const auto& f : files()) std::filesystem::remove(recordings / f);
        three_ages();
        policies(c.takes, c.recordings);
        app.clear_records();
        // The log grows from case to case; cutting off what was there before leaves only this
        // sweep's lines.
        std::string before = log_text();
        ASSERT_TRUE(apply_retention(app, fixed_now).ok());
        EXPECT_EQ(rows(), c.rows) << c.log;
        EXPECT_EQ(files(), c.files) << c.log;
        std::string logged = log_text().substr(before.size());
        if (c.log) {
            EXPECT_NE(logged.find(std::string("[quorvane_lib::retention][INFO] ") + c.log), std::string::npos) << logged;
            EXPECT_EQ(data_changed(), (std::vector<std::string> {"history"}));
        } else {
            // A sweep that removes nothing is silent, in the log and towards listeners.
            EXPECT_EQ(logged, "");
            EXPECT_TRUE(data_changed().empty());
        }
        // A second sweep finds nothing more.
        app.clear_records();
        ASSERT_TRUE(apply_retention(app, fixed_now).ok());
        EXPECT_TRUE(data_changed().empty());
    }
}

TEST_F(Retention, MissingFilesAndUnsafeNamesAreIgnored)
{
    // The file disappears before the sweep does, which must not keep the row from being removed.
    put_take("gone", days_ago(40), "gone.wav");
    std::filesystem::remove(recordings / "gone.wav");
    // Followed literally, this name leads out of the recordings folder to the file written below.
    // The row must go and that file must stay.
    ASSERT_TRUE(pool->execute("INSERT INTO takes (id, audio_file, created_at) VALUES ('evil', '../victim.wav', ?1)",
                              {days_ago(40)})
                    .ok());
    test::write_file(dir / "victim.wav", "v");
    policies(RetentionPolicy::Week, RetentionPolicy::Week);
    ASSERT_TRUE(apply_retention(app, fixed_now).ok());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "victim.wav"));
}

TEST_F(Retention, PreviewCountsWithoutRemoving)
{
    // The command previews against the real clock.
    auto real_now = system_clock::now();
    // These are 8, 9 and 10 days old, and the first two have recordings. The newer ones below are
    // at most 4 days old, so the time that passes before the command reads the clock cannot move a
    // take across the 7-day line.
    for (int i = 0; i < 3; ++i)
        put_take(fmt::format("old{}", i), days_ago(8 + i, real_now),
                 i < 2 ? std::optional<std::string>(fmt::format("old{}.wav", i)) : std::nullopt);
    for (int i = 0; i < 5; ++i) put_take(fmt::format("new{}", i), days_ago(i, real_now));
    auto preview = [&](const Json& value) { return json("retention_preview", {{"value", value}}).dump(); };
    // The two recordings would leave with their takes and are therefore not counted separately, as
    // in the sweep's own log line.
    EXPECT_EQ(preview({{"historyRetention", "week"}, {"recordingRetention", "week"}}), R"({"takes":3,"recordings":0})");
    // With the takes staying, the same two recordings are now counted on their own.
    EXPECT_EQ(preview({{"historyRetention", "forever"}, {"recordingRetention", "week"}}), R"({"takes":0,"recordings":2})");
    // Left-out keys preview the defaults, not what is stored.
    policies(RetentionPolicy::Off, RetentionPolicy::Off);
    // Had the stored Off policies been used, all 8 takes would be counted.
    EXPECT_EQ(preview(Json::object()), R"({"takes":0,"recordings":0})");
    EXPECT_EQ(rows().size(), 8u);
    EXPECT_TRUE(data_changed().empty());
    EXPECT_EQ(failure("retention_preview", {{"value", {{"historyRetention", "year"}}}}),
              "invalid args `value` for command `retention_preview`: unknown variant `year`, expected one of `off`, "
              "`week`, `month`, `forever` for `historyRetention`");
}

TEST_F(Retention, TaskSweepsAtStartThenADayAfterEachSweep)
{
    put_take("old", days_ago(40));
    policies(RetentionPolicy::Week, RetentionPolicy::Week);
    system_clock::time_point clock = now_point;
    std::mutex clock_mutex;
    // The task may read the clock from another thread while the test moves it, so both sides take
    // the mutex.
    retention_task(app, [&] {
        std::lock_guard lock(clock_mutex);
        return clock;
    });
    // The first sweep needs no timer to elapse. After it exactly one timer is waiting, for the
    // next day.
    ASSERT_TRUE(app.wait_idle());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(app.pending_timers(), 1u);

    // Six days old by the starting clock, so within the week. Moving the wall clock by 48 hours
    // makes it 8 days old, but no sweep runs until the timer fires.
    put_take("aging", days_ago(6));
    {
        std::lock_guard lock(clock_mutex);
        clock += hours {48};
    }
    // One millisecond short of a day nothing has happened yet; the next step reaches the full 24
    // hours and the sweep runs.
    app.advance(hours {24} - milliseconds {1});
    EXPECT_EQ(rows().size(), 1u);
    app.advance(milliseconds {1});
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(app.pending_timers(), 1u);

    // A failing sweep is logged and the next one still comes.
    ASSERT_TRUE(pool->execute("DROP TABLE takes").ok());
    app.advance(hours {24});
    EXPECT_NE(log_text().find("[quorvane_lib::retention][WARN] retention: database error: "), std::string::npos)
        << log_text();
    EXPECT_EQ(app.pending_timers(), 1u);
}

TEST_F(Retention, NoRecordingIsStrippedWithoutItsFileBeingCollected)
{
    // A second connection stores an old take with a recording the moment the sweep goes from finding the
    // recordings to clearing them.
    PoolOptions options;
    options.path = database_file();
    std::thread writer;
    std::mutex mutex;
    std::condition_variable cv;
    bool written = false;
    // Acts on the statement that clears recording names, and just once: after that writer is
    // joinable and the hook returns at once.
    options.statement_hook = [&](std::string_view sql) {
        if (sql.find("UPDATE takes SET audio_file = NULL") == std::string_view::npos || writer.joinable()) return;
        // The insert runs on its own thread and connection because it may have to wait for the
        // sweep's transaction to end, which cannot happen while the hook is still running.
        writer = std::thread([&] {
            auto other = *Pool::open({.path = database_file()});
            test::write_file(recordings / "late.wav", "RIFF");
            EXPECT_TRUE(other->execute("INSERT INTO takes (id, audio_file, created_at) VALUES ('late', 'late.wav', ?1)",
                                       {days_ago(3)})
                            .ok());
            std::lock_guard lock(mutex);
            written = true;
            cv.notify_all();
        });
        std::unique_lock lock(mutex);
        // The wait is bounded for that reason. If the sweep holds the write lock, the insert
        // cannot finish yet, and waiting for it without a limit would block both sides.
        cv.wait_for(lock, milliseconds(500), [&] { return written; });
    };
    // Only this pool carries the hook; the fixture's own pool writes without triggering it.
    auto watched = *Pool::open(options);
    put_take("old", days_ago(3), "old.wav");
    ASSERT_TRUE(update_settings(*watched, [](AppSettings& s) {
                    s.recording_retention = RetentionPolicy::Off;
                    return true;
                }).ok());
    ASSERT_TRUE(sweep_retention(*watched, recordings, fixed_now).ok());
    // Shows that the hook met its statement; otherwise the test would pass without the two ever
    // having met.
    ASSERT_TRUE(writer.joinable());
    // The insert may finish only after the sweep, so the rows are read once the thread has ended.
    writer.join();
    // Whichever way the two met, a take's recording name and its file go together.
    auto all = pool->fetch_all("SELECT id, audio_file FROM takes");
    for (auto& r : *all) {
        auto file = *r.optional_text("audio_file");
        auto id = *r.text("id");
        // Both takes name their file after their id. Either 'late' came too late and keeps name
        // and file, or it was swept and has lost both; one without the other is the failure.
        EXPECT_EQ(file.has_value(), std::filesystem::exists(recordings / (id + ".wav"))) << id;
    }
}

namespace {

// Fills idx_takes_created from another column while its definition stays: the index then disagrees
// with its table, as after a crash on a disk that lied about a write.
void scramble_created_index(const std::filesystem::path& database)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &raw), SQLITE_OK);
    // Holds raw by reference, so it goes on working with the new handle after reopen().
    auto exec = [&](const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    };
    // SQLite keeps the parsed schema with the connection, so an edited definition takes effect
    // only on a new one.
    auto reopen = [&] {
        sqlite3_close(raw);
        ASSERT_EQ(sqlite3_open(database.c_str(), &raw), SQLITE_OK);
    };
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_schema WHERE name = 'idx_takes_created'", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // Copied before the statement is finalized, since SQLite frees the column's text then.
    std::string definition(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    auto define = [&](const std::string& sql) {
        exec("PRAGMA writable_schema = ON");
        exec("UPDATE sqlite_schema SET sql = '" + sql + "' WHERE name = 'idx_takes_created'");
        exec("PRAGMA writable_schema = OFF");
        reopen();
    };
    // First the definition names output, then REINDEX fills the index with output texts, then the
    // true definition returns. The entries now hold texts where SQLite expects creation times.
    define("CREATE INDEX idx_takes_created ON takes (output)");
    exec("REINDEX idx_takes_created");
    define(definition);
    sqlite3_close(raw);
}

}  // namespace

// A damaged index used to fail the sweep every day with only a warning in the log.
TEST_F(Retention, ADamagedIndexIsRebuiltAndTheSweepGoesOn)
{
    // The outputs become the index's keys. Their leading digits keep the old take before the new
    // one, as their creation times would.
    put_take("old", days_ago(40), "old.wav", std::nullopt, "0 said long ago");
    put_take("new", days_ago(1), "new.wav", std::nullopt, "1 said lately");
    policies(RetentionPolicy::Week, RetentionPolicy::Forever);
    // Both holders release the pool first, so that no connection with the old schema is open while
    // the file is changed underneath.
    pool.reset();
    app.state().pool.reset();
    scramble_created_index(database_file());
    pool = *open_database(database_file());
    // apply_retention works through the app, so its state needs the new pool too.
    app.state().pool = pool;

    // The plain sweep only reports the corruption. Recovering from it is left to apply_retention,
    // which is why both are called on the same damaged file.
    auto damaged = sweep_retention(*pool, recordings, fixed_now);
    ASSERT_FALSE(damaged.ok()) << "the fixture must show the damage";
    ASSERT_TRUE(is_corruption(damaged.error())) << error_message(damaged.error());

    ASSERT_TRUE(apply_retention(app, fixed_now).ok());
    // The sweep is completed in the same call: the old take is gone with its file, and the new one
    // has kept both.
    EXPECT_EQ(rows(), std::vector<std::string> {"new+rec"});
    EXPECT_EQ(files(), std::vector<std::string> {"new.wav"});
    // SQLite's own check compares indexes with their tables, so "ok" means the index agrees with
    // takes again.
    EXPECT_EQ(*(*pool->fetch_optional("PRAGMA integrity_check"))->text("integrity_check"), "ok");
    auto log = log_text();
    EXPECT_NE(log.find("rebuilding the database's indexes"), std::string::npos) << log;
    EXPECT_NE(log.find("retention: the rebuilt indexes mended the database"), std::string::npos) << log;
}
