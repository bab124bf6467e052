// The database file: opening, migrations and their bookkeeping, the pool, the stored-time form.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "db/migrate.h"
#include "db/mod.h"
#include "db/open.h"
#include "error.h"
#include "language.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

using namespace qv;
using namespace qv::db;
using namespace std::chrono;

namespace {

// Lists the schema objects of one type in byte order, so that callers can compare the whole result
// with a literal list. SQLite's own objects are left out, which also hides the automatic indexes
// behind primary keys.
std::vector<std::string> names_of(Pool& pool, const char* type)
{
    auto rows = pool.fetch_all("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name",
                               {type});
    std::vector<std::string> out;
    for (auto& r : *rows) out.push_back(*r.text("name"));
    return out;
}

// A whole row of `_migrations`. The defaulted comparison covers the time stamp and the duration
// too, so a start that rewrites a row with other values is noticed even if version and checksum
// stay the same.
struct Bookkeeping {
    std::int64_t version;
    std::string description;
    std::int64_t success;
    std::string checksum;
    std::int64_t execution_time;
    std::string installed_on;
    bool operator==(const Bookkeeping&) const = default;
};

// Rows come back by version, so index 0 is migration 1. The table must exist already: on a file
// that no migration has touched, the query fails.
std::vector<Bookkeeping> bookkeeping(Pool& pool)
{
    auto rows = pool.fetch_all(
        "SELECT version, description, success, checksum, execution_time, installed_on FROM _migrations ORDER BY version");
    EXPECT_TRUE(rows.ok());
    std::vector<Bookkeeping> out;
    // The checksum is a blob whose bytes go into a std::string unchanged: zero bytes survive and
    // size() counts raw bytes.
    for (auto& r : *rows)
        out.push_back({*r.integer("version"), *r.text("description"), *r.integer("success"), r.blob("checksum")->bytes,
                       *r.integer("execution_time"), *r.text("installed_on")});
    return out;
}

// Opens a file without the migrations that open_database runs, so a test can apply just the ones
// it wants, or look into a file that open_database refuses without adding tables to it.
std::shared_ptr<Pool> bare_pool(const std::filesystem::path& file)
{
    PoolOptions options;
    options.path = file;
    auto pool = Pool::open(options);
    EXPECT_TRUE(pool.ok());
    return *pool;
}

// The wording follows the process-wide interface language, so English is set before each message
// is built. It stays set afterwards.
std::string message_of(const AppError& e)
{
    set_ui_language(Language::English);
    return error_message(e);
}

}  // namespace

// The fraction grows in groups of three digits: 120'000'000 ns gives .120, 120'500'000 gives
// .120500, and a single nanosecond needs all nine. With no fraction the point goes as well.
TEST(StoredTime, WritesAFractionOnlyAsLongAsNeeded)
{
    auto base = sys_days {year {2024} / 2 / 29} + hours {13} + minutes {5} + seconds {9};
    struct Case {
        long long nanos;
        const char* text;
    } cases[] = {
        {0, "2024-02-29T13:05:09+00:00"},
        {120'000'000, "2024-02-29T13:05:09.120+00:00"},
        {120'500'000, "2024-02-29T13:05:09.120500+00:00"},
        {120'500'001, "2024-02-29T13:05:09.120500001+00:00"},
        {1'000, "2024-02-29T13:05:09.000001+00:00"},
        {1, "2024-02-29T13:05:09.000000001+00:00"},
    };
    // The cast brings the sum to the system clock's own tick. The cases that end in single
    // nanoseconds need a clock that fine; a coarser one would cut them off before stored_time sees
    // them.
    for (const auto& c : cases)
        EXPECT_EQ(stored_time(time_point_cast<system_clock::duration>(base + nanoseconds {c.nanos})), c.text) << c.nanos;
    EXPECT_EQ(stored_time(system_clock::time_point {}), "1970-01-01T00:00:00+00:00");
}

// Queries sort `created_at` as text, so a later time must also be the greater string, even where
// the fractions differ in length. A whole second against one nanosecond more compares '+' with
// '.', and '+' is the lower character.
TEST(StoredTime, TextOrderIsTimeOrder)
{
    auto base = sys_days {year {2025} / 12 / 31} + hours {23} + minutes {59} + seconds {59};
    // Strictly rising, as the loop demands a greater text at each step. The values cross each
    // change of fraction length, and the step to 1'000'000'000 carries 23:59:59 over into
    // 2026-01-01T00:00:00.
    std::vector<long long> offsets = {0, 1, 999, 1'000, 500'000, 999'999'999, 1'000'000'000, 1'000'000'001,
                                      60'000'000'000, 86'400'000'000'000};
    std::string previous;
    for (auto ns : offsets) {
        auto text = stored_time(time_point_cast<system_clock::duration>(base + nanoseconds {ns}));
        EXPECT_LT(previous, text);
        previous = text;
    }
}

// A bound is compared with stored text, so it must take the same form: UTC, +00:00, shortest
// fraction. 20:30:00.5 at -03:30 is 3 h 30 min behind UTC and so becomes .500 past midnight of the
// next day. Text that is no full valid time, such as month 13 or a date alone, comes back
// unchanged.
TEST(StoredTime, NormalisesBoundsFromThePage)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00+00:00"},
        {"2024-01-01T00:00:00.120Z", "2024-01-01T00:00:00.120+00:00"},
        {"2024-01-01T08:00:00+08:00", "2024-01-01T00:00:00+00:00"},
        {"2023-12-31T20:30:00.5-03:30", "2024-01-01T00:00:00.500+00:00"},
        {"2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00"},
        {"not a time", "not a time"},
        {"2024-13-01T00:00:00Z", "2024-13-01T00:00:00Z"},
        {"2024-01-01", "2024-01-01"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_time_bound(c.in), c.out) << c.in;
}

TEST(OpenDatabase, FirstStartCreatesFolderFileTablesAndBookkeeping)
{
    test::TempDir dir;
    // Neither `a` nor `b` exists yet, so opening has to create more than one level of folders.
    auto file = dir / "a" / "b" / "quorvane.sqlite3";
    auto pool = open_database(file);
    ASSERT_TRUE(pool.ok()) << message_of(pool.error());
    EXPECT_TRUE(std::filesystem::exists(file));
    auto& p = **pool;
    // The search index (an FTS5 table with its shadow tables, and its key table) is made after the
    // migrations too, and so is the table of recordings to remove.
    EXPECT_EQ(names_of(p, "table"),
              (std::vector<std::string> {"_migrations", "folders", "providers", "recordings_to_remove", "settings", "takes", "takes_search",
                                         "takes_search_config", "takes_search_data", "takes_search_idx",
                                         "takes_search_keys", "usage", "usage_quarters"}));
    EXPECT_EQ(names_of(p, "trigger"),
              (std::vector<std::string> {"takes_search_delete", "takes_search_insert", "takes_search_update",
                                         "usage_quarters_delete", "usage_quarters_insert", "usage_quarters_update"}));
    // idx_takes_audio_file, idx_takes_stats and idx_usage_rows come after the migrations, outside them, so
    // that earlier builds still open the file.
    EXPECT_EQ(names_of(p, "index"), (std::vector<std::string> {"idx_folders_parent", "idx_takes_audio_file",
                                                               "idx_takes_created", "idx_takes_folder", "idx_takes_stats",
                                                               "idx_usage_created", "idx_usage_rows"}));
    // Just two rows, although more tables and indexes were listed above: what is made outside the
    // migrations leaves no trace in the bookkeeping.
    auto rows = bookkeeping(p);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].version, 1);
    EXPECT_EQ(rows[0].description, "init");
    EXPECT_EQ(rows[1].version, 2);
    EXPECT_EQ(rows[1].description, "usage");
    auto migrations = app_migrations();
    // The rows are sorted by version and the app's list is in the same order, so one index serves
    // both.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i].success, 1);
        // The length is checked on its own, because the comparison below takes its expected value
        // from the same function and would accept a digest of another length.
        EXPECT_EQ(rows[i].checksum.size(), 48u);
        EXPECT_EQ(rows[i].checksum, migration_checksum(migrations[i].sql));
        EXPECT_GE(rows[i].execution_time, 0);
    }
    // WAL mode is stored in the file, but foreign keys and the synchronous level belong to a
    // connection. Reading them through the pool shows that it sets them on the connections it
    // opens.
    auto mode = p.fetch_optional("PRAGMA journal_mode");
    EXPECT_EQ(*(*mode)->text("journal_mode"), "wal");
    auto fk = p.fetch_optional("PRAGMA foreign_keys");
    EXPECT_EQ(*(*fk)->integer("foreign_keys"), 1);
    auto sync = p.fetch_optional("PRAGMA synchronous");
    EXPECT_EQ(*(*sync)->integer("synchronous"), 1);  // NORMAL
}

TEST(OpenDatabase, SecondStartChangesNoBookkeeping)
{
    test::TempDir dir;
    auto file = dir / "quorvane.sqlite3";
    // Declared outside the block, so the rows outlive the first pool, which is released before the
    // file is opened again.
    std::vector<Bookkeeping> before;
    {
        auto pool = open_database(file);
        ASSERT_TRUE(pool.ok());
        before = bookkeeping(**pool);
    }
    auto pool = open_database(file);
    ASSERT_TRUE(pool.ok()) << message_of(pool.error());
    EXPECT_EQ(bookkeeping(**pool), before);
}

TEST(OpenDatabase, DatabaseWithOnlyTheFirstMigrationGetsTheSecond)
{
    test::TempDir dir;
    auto file = dir / "quorvane.sqlite3";
    auto migrations = app_migrations();
    {
        auto pool = bare_pool(file);
        // Builds a file that knows the first migration alone. The span is a view into
        // `migrations`, which therefore has to live through the call.
        ASSERT_TRUE(run_migrations(*pool, std::span(migrations).first(1)).ok());
        // A user's row from before the upgrade, to show that applying the second migration leaves
        // existing data in place.
        ASSERT_TRUE(pool->execute("INSERT INTO settings (key, value) VALUES ('x', 'kept')").ok());
        // The five are `_migrations`, `folders`, `providers`, `settings` and `takes`. The search
        // tables are absent as well, since running migrations alone does not make them.
        EXPECT_EQ(names_of(*pool, "table").size(), 5u);  // no usage yet
    }
    auto pool = open_database(file);
    ASSERT_TRUE(pool.ok()) << message_of(pool.error());
    auto rows = bookkeeping(**pool);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].description, "usage");
    auto kept = (*pool)->fetch_optional("SELECT value FROM settings WHERE key = 'x'");
    EXPECT_EQ(*(*kept)->text("value"), "kept");
    auto indexes = names_of(**pool, "index");
    // The index comes from the second script, so finding it proves that the script ran and was not
    // merely recorded.
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), "idx_usage_created"), indexes.end());
}

TEST(OpenDatabase, RefusesBookkeepingItDoesNotAgreeWith)
{
    // Each statement spoils one thing in otherwise valid bookkeeping. The checksum case keeps the
    // first 47 bytes and replaces the last, so the length stays 48 and only the content differs;
    // the cast is needed because || yields text, not a blob.
    struct Case {
        const char* name;
        const char* tamper;
        const char* message;
    } cases[] = {
        {"unknown version",
         "INSERT INTO _migrations (version, description, success, checksum, execution_time) VALUES (3, 'later', TRUE, x'00', 1)",
         "migration error: migration 3 was previously applied but is missing in the resolved migrations"},
        {"changed checksum",
         "UPDATE _migrations SET checksum = CAST(substr(checksum, 1, 47) || x'00' AS BLOB) WHERE version = 1",
         "migration error: migration 1 was previously applied but has been modified"},
        {"unfinished migration", "UPDATE _migrations SET success = FALSE WHERE version = 2",
         "migration error: migration 2 is partially applied; fix it and remove its row from the _migrations table"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that one case's damage cannot decide the result of the
        // next.
        test::TempDir dir;
        auto file = dir / "quorvane.sqlite3";
        {
            auto pool = open_database(file);
            ASSERT_TRUE(pool.ok());
            ASSERT_TRUE((*pool)->execute(c.tamper).ok()) << c.name;
        }
        auto pool = open_database(file);
        ASSERT_FALSE(pool.ok()) << c.name;
        EXPECT_EQ(pool.error().kind(), AppError::Kind::Migrate) << c.name;
        EXPECT_EQ(message_of(pool.error()), c.message) << c.name;
    }
}

TEST(OpenDatabase, UnfinishedMigrationStopsBeforeAnythingIsApplied)
{
    test::TempDir dir;
    auto file = dir / "quorvane.sqlite3";
    {
        auto pool = bare_pool(file);
        // The table is made by hand with the columns the app uses, so the file holds bookkeeping
        // but none of the tables a migration would create.
        ASSERT_TRUE(pool->execute("CREATE TABLE _migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
                                  "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, "
                                  "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)")
                        .ok());
        // The one-byte checksum does not match migration 1 either, yet the error expected below is
        // the partial one: the success flag is judged before the checksums.
        ASSERT_TRUE(pool->execute("INSERT INTO _migrations (version, description, success, checksum, execution_time) "
                                  "VALUES (1, 'init', FALSE, x'00', -1)")
                        .ok());
    }
    auto pool = open_database(file);
    ASSERT_FALSE(pool.ok());
    EXPECT_NE(message_of(pool.error()).find("migration 1 is partially applied"), std::string::npos);
    // Looks through a bare pool, which adds nothing itself. Finding only `_migrations` shows that
    // neither the second migration nor the objects made after the migrations were attempted.
    EXPECT_EQ(names_of(*bare_pool(file), "table"), (std::vector<std::string> {"_migrations"}));
}

TEST(OpenDatabase, FailingScriptRollsBackAndWritesNoBookkeeping)
{
    test::TempDir dir;
    auto file = dir / "quorvane.sqlite3";
    auto migrations = app_migrations();
    // Keeps the real first migration, so the run succeeds once before it reaches the broken
    // script.
    migrations.resize(1);
    // The first statement is valid and the second is a syntax error. `half` has thus been created
    // by the time the script fails, and only a rollback can remove it.
    migrations.push_back({2, "broken", "CREATE TABLE half (x TEXT);\nCREATE TABLE broken (;\n"});
    auto pool = bare_pool(file);
    auto ran = run_migrations(*pool, migrations);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().kind(), AppError::Kind::Migrate);
    // rfind with position 0 tests for a prefix. What follows it is SQLite's own wording, which the
    // test does not pin down.
    EXPECT_EQ(message_of(ran.error()).rfind("migration error: while executing migration 2: ", 0), 0u)
        << message_of(ran.error());
    auto tables = names_of(*pool, "table");
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "half"), 0);
    // Migration 1 keeps its row: a failing migration undoes its own work and not that of the ones
    // before it.
    EXPECT_EQ(bookkeeping(*pool).size(), 1u);
}

TEST(OpenDatabase, PlainFileWhereTheFolderShouldBe)
{
    test::TempDir dir;
    // A file takes the folder's name, so creating the folder fails before SQLite is involved. That
    // is why the error kind is Message and not Db.
    test::write_file(dir / "data", "not a folder");
    auto pool = open_database(dir / "data" / "quorvane.sqlite3");
    ASSERT_FALSE(pool.ok());
    EXPECT_EQ(pool.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(message_of(pool.error()).rfind("could not create " + (dir / "data").string() + ": ", 0), 0u)
        << message_of(pool.error());
}

TEST(OpenDatabase, ForeignKeysCascadeAndAreEnforced)
{
    test::TempDir dir;
    auto pool = *open_database(dir / "quorvane.sqlite3");
    auto now = stored_now();
    ASSERT_TRUE(pool->execute("INSERT INTO folders (id, parent_id, name, created_at, updated_at) VALUES ('a', NULL, 'A', ?1, ?1)", {now}).ok());
    ASSERT_TRUE(pool->execute("INSERT INTO folders (id, parent_id, name, created_at, updated_at) VALUES ('b', 'a', 'B', ?1, ?1)", {now}).ok());
    // One take in the outer folder, one in the nested folder and one in no folder, which are the
    // three ways the deletion below can meet a take.
    ASSERT_TRUE(pool->execute("INSERT INTO takes (id, folder_id, created_at) VALUES ('t1', 'a', ?1), ('t2', 'b', ?1), ('t3', NULL, ?1)", {now}).ok());
    // SQLite refuses an unknown folder only while foreign keys are switched on for the connection.
    auto orphan = pool->execute("INSERT INTO takes (id, folder_id, created_at) VALUES ('t4', 'nope', ?1)", {now});
    ASSERT_FALSE(orphan.ok());
    EXPECT_EQ(orphan.error().kind(), AppError::Kind::Db);
    // The deletion runs down two levels: `a` takes `b` and `t1` with it, and `b` takes `t2`. `t3`
    // has a NULL folder, so it refers to nothing and stays.
    ASSERT_TRUE(pool->execute("DELETE FROM folders WHERE id = 'a'").ok());
    auto left = pool->fetch_all("SELECT id FROM takes UNION ALL SELECT id FROM folders");
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(*(*left)[0].text("id"), "t3");
}

TEST(Pool, FifthCallerTimesOutWithThePoolText)
{
    test::TempDir dir;
    PoolOptions options;
    options.path = dir / "x.sqlite3";
    // Shortened so that the refused caller gives up after 200 ms.
    options.acquire_timeout = milliseconds(200);
    auto pool = *Pool::open(options);
    std::vector<PooledConnection> held;
    // Takes up the whole default limit of four connections; each slot stays occupied as long as
    // its object lives.
    for (int i = 0; i < 4; ++i) held.push_back(*pool->acquire());
    auto fifth = pool->acquire();
    ASSERT_FALSE(fifth.ok());
    EXPECT_EQ(message_of(fifth.error()), "database error: The database is busy. Try again in a moment.");
    // The page gets the friendly sentence, while the technical cause stays available in the
    // wrapped error.
    EXPECT_EQ(fifth.error().wrapped()->text, "pool timed out while waiting for an open connection");
    // A caller that timed out must no longer count as waiting.
    EXPECT_EQ(pool->waiting(), 0u);
    // Destroying one held connection frees its slot, and the next caller gets it at once.
    held.pop_back();
    EXPECT_TRUE(pool->acquire().ok());
}

TEST(Pool, WaitersAreServedInTheOrderTheyAsked)
{
    test::TempDir dir;
    PoolOptions options;
    options.path = dir / "x.sqlite3";
    auto pool = *Pool::open(options);
    // Optionals, so that a single connection can be given back in place with reset().
    std::vector<std::optional<PooledConnection>> held;
    for (int i = 0; i < 4; ++i) held.emplace_back(*pool->acquire());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;
    std::vector<std::thread> threads;
    auto wait_for = [&](auto predicate) {
        auto deadline = steady_clock::now() + seconds(20);
        while (!predicate()) {
            ASSERT_LT(steady_clock::now(), deadline);
            std::this_thread::yield();
        }
    };
    // Threads start one at a time, the next only once the pool counts the previous one as waiting.
    // Without this the scheduler would decide the order of the queue.
    for (int who = 0; who < 3; ++who) {
        threads.emplace_back([&, who] {
            auto c = pool->acquire();
            ASSERT_TRUE(c.ok());
            std::unique_lock lock(mutex);
            order.push_back(who);
            changed.notify_all();
            // Keeps the connection until all three have been served. If a thread returned it
            // sooner, the next waiter could be served by that one and not by the release in the
            // main loop. Waiting lets go of the mutex, so the others can record themselves.
            changed.wait(lock, [&] { return order.size() == 3; });
        });
        wait_for([&] { return pool->waiting() == static_cast<std::size_t>(who + 1); });
    }
    // One release, then a wait until exactly one more thread has recorded itself. Releasing all at
    // once would let the threads race for the mutex and blur the order. The fourth connection
    // stays held throughout.
    for (int i = 0; i < 3; ++i) {
        held[i].reset();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, seconds(20), [&] { return order.size() == static_cast<std::size_t>(i + 1); }));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int> {0, 1, 2}));
    EXPECT_LE(pool->open_connections(), 4u);
}

TEST(Pool, ClosingIdleConnectionsKeepsTheOnesAskedForAndThoseInUse)
{
    test::TempDir dir;
    auto pool = *open_database(dir / "quorvane.sqlite3");
    {
        // A burst of parallel reads opens a connection for each.
        std::vector<PooledConnection> burst;
        for (int i = 0; i < 4; ++i) burst.push_back(*pool->acquire());
    }
    ASSERT_EQ(pool->open_connections(), 4u);

    // Taken from the four idle ones, which leaves three idle. Keeping one of those closes two, so
    // 4 open connections become 2; keeping none then leaves 1.
    auto in_use = *pool->acquire();
    pool->close_idle(1);
    EXPECT_EQ(pool->open_connections(), 2u) << "the one in use and one idle";
    pool->close_idle(0);
    EXPECT_EQ(pool->open_connections(), 1u) << "the one in use stays";
    // The connection that was in use during both calls must still work, and its row is what the
    // reopened connections read below.
    ASSERT_TRUE(in_use.execute("INSERT INTO settings (key, value) VALUES ('kept', 'yes')").ok());

    // The pool opens connections again as callers ask, up to its limit.
    {
        std::vector<PooledConnection> burst;
        // Three more beside the one in use reach the limit of four without anyone having to wait.
        for (int i = 0; i < 3; ++i) burst.push_back(*pool->acquire());
        for (auto& c : burst) EXPECT_EQ((*c.fetch_optional("SELECT value FROM settings WHERE key = 'kept'"))->text("value").value(), "yes");
    }
    EXPECT_EQ(pool->open_connections(), 4u);
    // The burst has gone back to the pool, so three are idle again; one of them and the one in use
    // remain.
    pool->close_idle(1);
    EXPECT_EQ(pool->open_connections(), 2u);
}

TEST(Pool, DroppedTransactionRollsBack)
{
    test::TempDir dir;
    auto pool = *open_database(dir / "quorvane.sqlite3");
    {
        // Goes out of scope without a commit, and its destructor must undo the insert before the
        // connection is used by anyone else.
        auto tx = *pool->begin();
        ASSERT_TRUE(tx.execute("INSERT INTO settings (key, value) VALUES ('a', 'b')").ok());
    }
    // The outer dereference unwraps the query's result; has_value() then tells whether there was a
    // row.
    EXPECT_FALSE((*pool->fetch_optional("SELECT value FROM settings WHERE key = 'a'")).has_value());
    {
        auto tx = *pool->begin();
        ASSERT_TRUE(tx.execute("INSERT INTO settings (key, value) VALUES ('a', 'c')").ok());
        ASSERT_TRUE(tx.commit().ok());
    }
    EXPECT_EQ(*(*pool->fetch_optional("SELECT value FROM settings WHERE key = 'a'"))->text("value"), "c");
}

TEST(Pool, ReadingAColumnOfAnotherTypeIsADatabaseError)
{
    test::TempDir dir;
    auto pool = *open_database(dir / "quorvane.sqlite3");
    // Two dereferences, the result and then the optional row. The row is held as a value of its
    // own and read after the query has ended.
    auto row = **pool->fetch_optional("SELECT 1 AS n, 'x' AS t, NULL AS z, x'00' AS b");
    EXPECT_EQ(*row.integer("n"), 1);
    // Values are not converted: the number 1 is refused as text, although SQLite itself would turn
    // it into '1'.
    EXPECT_EQ(row.text("n").error().kind(), AppError::Kind::Db);
    EXPECT_EQ(row.integer("t").error().kind(), AppError::Kind::Db);
    EXPECT_EQ(row.text("z").error().kind(), AppError::Kind::Db);
    // NULL is an error for text() but an empty optional here. Being optional excuses only NULL:
    // the blob below is still refused.
    EXPECT_FALSE(row.optional_text("z")->has_value());
    EXPECT_EQ(row.optional_text("b").error().kind(), AppError::Kind::Db);
    EXPECT_EQ(message_of(row.text("missing").error()),
              "database error: The database holds data that this version of Quorvane cannot read.");
    EXPECT_EQ(row.text("missing").error().wrapped()->text, "no column found for name: missing");
}

// A long session: takes written one by one while the page keeps reading the newest. The log is folded
// into the file as it goes and its file stays small; closing at quit leaves the whole history in the
// database file alone.
TEST(Pool, ALongSessionKeepsTheLogSmallAndClosingFoldsItIn)
{
    test::TempDir dir;
    auto file = dir / "quorvane.sqlite3";
    auto wal = dir / "quorvane.sqlite3-wal";
    auto pool = *open_database(file);
    const std::string text(2000, 'w');
    std::uintmax_t largest = 0;
    constexpr int takes = 1500;  // ~3 MB of text, ~9 MB with the search index's pages
    for (int i = 0; i < takes; ++i) {
        // The number appended to the text makes each take different.
        ASSERT_TRUE(pool->execute("INSERT INTO takes (id, transcript, output, created_at) VALUES (?1, ?2, ?2, ?3)",
                                  {"t" + std::to_string(i), text + std::to_string(i), stored_now()})
                        .ok());
        // fetch_all finishes reading before the next insert. A read left open would keep SQLite
        // from starting the log over from its beginning, and the log would go on growing.
        ASSERT_TRUE(pool->fetch_all("SELECT id, output FROM takes ORDER BY created_at DESC LIMIT 50").ok());
        std::error_code ec;
        // With an error code, file_size does not throw but returns the largest possible number. A
        // log file that cannot be measured therefore fails the size limit below and does not pass
        // as empty.
        largest = std::max(largest, std::filesystem::file_size(wal, ec));
    }
    // 2u << 20 is 2,097,152 bytes, less than the text inserted, so the limit holds only if the log
    // is folded in during the session.
    EXPECT_LE(largest, 2u << 20) << "the write-ahead log grew to " << largest << " bytes";

    // A connection still in use at quit (a task that outlives the loop) keeps its work; the rest close.
    std::optional<PooledConnection> busy = *pool->acquire();
    // Atomic, because one thread sets it while the other polls it. The two plain flags are written
    // by the late thread alone and read only after the join.
    std::atomic<bool> close_returned {false};
    bool saw_close = false, returned_early = false;
    std::thread late([&] {
        // The task finishes only once the close has begun (it refuses new connections), and not before
        // a close that does not wait for it would have returned.
        saw_close = test::eventually([&] { return !pool->acquire().ok(); });
        // Expected to run the full 500 ms and give false: the close must still be waiting for
        // `busy`, which is released only after this.
        returned_early = test::eventually([&] { return close_returned.load(); }, milliseconds(500));
        busy.reset();
    });
    // Blocks until the other thread lets go of its connection, well within the 30 seconds allowed.
    pool->close(seconds(30));
    close_returned = true;
    // The process may end as soon as the close returns: the log is folded in by then.
    bool log_left_at_return = std::filesystem::exists(wal);
    // Joined only after the log file was looked for. Looking afterwards alone would hide a fold
    // that finished later than the close.
    late.join();
    EXPECT_FALSE(log_left_at_return) << "the close returned before the last connection had folded the log in";
    ASSERT_TRUE(saw_close);
    EXPECT_FALSE(returned_early) << "the close returned while a connection was still in use";
    EXPECT_FALSE(pool->acquire().ok()) << "a closed pool handed out a connection";
    EXPECT_FALSE(std::filesystem::exists(wal)) << "the log was not folded in as the last connection closed";

    test::TempDir backup;
    // Copies the main file without any -wal beside it, so the count below sees only what was
    // really folded in.
    std::filesystem::copy_file(file, backup / "copy.sqlite3");
    auto copy = bare_pool(backup / "copy.sqlite3");
    auto count = copy->fetch_optional("SELECT COUNT(*) AS n FROM takes");
    ASSERT_TRUE(count.ok() && count->has_value());
    EXPECT_EQ(*(*count)->integer("n"), takes);
}
