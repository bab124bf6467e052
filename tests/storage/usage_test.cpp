// Usage records: inserting, reading from a time on, the local months, clearing.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "db/open.h"
#include "db/usage.h"
#include "storage_fixture.h"

using namespace qv;
using namespace qv::db;

namespace {

class Usage : public test::StorageTest {
protected:
    void TearDown() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        StorageTest::TearDown();
    }
    std::vector<std::string> since(const std::string& from)
    {
        std::vector<std::string> out;
        for (const auto& r : json("usage_since", {{"from", from}})) out.push_back(r["createdAt"].get<std::string>());
        return out;
    }
};

}  // namespace

TEST_F(Usage, SinceIncludesTheBoundAndReadsPageBoundsAsInstants)
{
    ASSERT_TRUE(insert_usage(*pool, "2024-01-01T00:00:00+00:00", 3, 1000).ok());
    ASSERT_TRUE(insert_usage(*pool, "2024-01-01T00:00:00.000500+00:00", 0, 10).ok());
    ASSERT_TRUE(insert_usage(*pool, "2023-12-31T23:59:59.999+00:00", 1, 1).ok());
    auto rows = json("usage_since", {{"from", "2024-01-01T00:00:00+00:00"}});
    EXPECT_EQ(rows.dump(), R"([{"createdAt":"2024-01-01T00:00:00+00:00","words":3,"durationMs":1000},)"
                           R"({"createdAt":"2024-01-01T00:00:00.000500+00:00","words":0,"durationMs":10}])");
    EXPECT_EQ(since("2024-01-01T00:00:00.000Z"),
              (std::vector<std::string> {"2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00.000500+00:00"}));
    EXPECT_EQ(since("2024-01-01T07:59:59.999+08:00").size(), 3u);
    EXPECT_TRUE(since("2025-01-01T00:00:00Z").empty());
    // Deleting takes leaves usage alone.
    ASSERT_TRUE(pool->execute("DELETE FROM takes").ok());
    EXPECT_EQ(since("2000-01-01T00:00:00Z").size(), 3u);
}

TEST_F(Usage, MonthsFollowTheLocalTimeZone)
{
    EXPECT_EQ(json("usage_months"), Json::array());
    ASSERT_TRUE(insert_usage(*pool, "2024-01-31T23:30:00+00:00", 1, 1).ok());
    ASSERT_TRUE(insert_usage(*pool, "2024-02-01T08:00:00+00:00", 1, 1).ok());
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(json("usage_months").dump(), R"(["2024-01","2024-02"])");
    setenv("TZ", "CST-8", 1);
    tzset();
    EXPECT_EQ(json("usage_months").dump(), R"(["2024-02"])");
}

TEST_F(Usage, ClearAnnouncesHistoryEvenWhenEmpty)
{
    EXPECT_EQ(json("clear_usage"), Json(nullptr));
    ASSERT_TRUE(insert_usage(*pool, "2024-01-01T00:00:00+00:00", 0, 0).ok());
    EXPECT_EQ(count("SELECT words AS n FROM usage"), 0);
    EXPECT_EQ(json("clear_usage"), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM usage"), 0);
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"history", "history"}));
}

TEST_F(Usage, SinceFailsOnTheFirstRowItCannotRead)
{
    ASSERT_TRUE(insert_usage(*pool, "2024-01-01T00:00:00+00:00", 3, 1000).ok());
    ASSERT_TRUE(pool->execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES ('x', '2024-02-01', 'many', 5)").ok());
    EXPECT_EQ(failure("usage_since", {{"from", "2024-01-01T00:00:00+00:00"}}),
              "database error: The database holds data that this version of Quorvane cannot read.");
    EXPECT_NE(log_text().find("error occurred while decoding column \"words\": mismatched types; expected INTEGER, found TEXT"),
              std::string::npos);
}

TEST_F(Usage, SinceWritesEachRowAsTheJsonLibraryDoes)
{
    // Stored times and texts from elsewhere: escapes, bytes that are not UTF-8, a long text, and the
    // widest integers.
    const std::tuple<std::string, std::int64_t, std::int64_t> rows[] = {
        {"2024-01-01T00:00:00+00:00", 0, 0},
        {"2024-01-01T00:00:00.123456789+00:00", 24, 4000},
        {"2024-01-02 \"quoted\" \\ and\ta tab", -1, 1},
        {"2024-01-03\x01", 5, 6},
        {"2024-01-04 caf\xc3\xa9 \xff\xfe", 7, 8},
        {"2024-01-05" + std::string(200, 'x'), std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [when, words, ms] : rows) ASSERT_TRUE(insert_usage(*pool, when, words, ms).ok());
    auto records = usage_since(*pool, "2000-01-01T00:00:00Z");
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), std::size(rows));
    auto expected = usage_to_json(*records).dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(usage_json_text(*records), expected);
    auto reply = call("usage_since", {{"from", "2000-01-01T00:00:00Z"}});
    ASSERT_TRUE(reply.ok());
    auto* text = std::get_if<JsonText>(&*reply);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, expected);
}

// Three Berlin days around the start of summer time, as the page bounds them by its local midnights:
// 30 March, 31 March (23 hours) and 1 April 2024.
const std::vector<std::string> berlin_bounds {"2024-03-29T23:00:00.000Z", "2024-03-30T23:00:00.000Z",
                                              "2024-03-31T22:00:00.000Z", "2024-04-01T22:00:00.000Z"};

TEST_F(Usage, DaysAreSummedWithinThePageBoundsAsInstants)
{
    ASSERT_TRUE(insert_usage(*pool, "2024-03-29T22:59:59.999+00:00", 1, 1).ok());       // before the first day
    ASSERT_TRUE(insert_usage(*pool, "2024-03-29T23:00:00+00:00", 2, 100).ok());         // 30 March 00:00
    ASSERT_TRUE(insert_usage(*pool, "2024-03-31T21:59:59.999999+00:00", 3, 200).ok());  // 31 March 23:59:59
    ASSERT_TRUE(insert_usage(*pool, "2024-03-31T22:30:00+00:00", 4, 300).ok());         // 1 April 00:30
    ASSERT_TRUE(insert_usage(*pool, "2024-03-31T22:00:00+00:00", 5, 400).ok());         // 1 April 00:00
    ASSERT_TRUE(insert_usage(*pool, "2024-04-01T22:00:00+00:00", 6, 500).ok());         // after the last day
    ASSERT_TRUE(insert_usage(*pool, "some day", 7, 600).ok());                          // no time: no day

    EXPECT_EQ(json("usage_days", {{"bounds", berlin_bounds}, {"detailFrom", 1}, {"detailTo", 3}}).dump(),
              R"({"words":27,"days":[{"day":0,"words":2,"dictations":1,"durationMs":100},)"
              R"({"day":1,"words":3,"dictations":1,"durationMs":200,"bars":[3]},)"
              R"({"day":2,"words":9,"dictations":2,"durationMs":700,"bars":[5,4]}]})");
    // The same rows as usage_since from the first bound, whatever the detail.
    std::int64_t sum = 0;
    for (const auto& r : json("usage_since", {{"from", berlin_bounds[0]}})) sum += r["words"].get<std::int64_t>();
    EXPECT_EQ(json("usage_days", {{"bounds", Json::array({berlin_bounds[0]})}}).dump(),
              fmt::format(R"({{"words":{},"days":[]}})", sum));
    // Bounds with an offset name the same instants.
    EXPECT_EQ(json("usage_days", {{"bounds", Json::array({"2024-04-01T00:00:00+02:00", "2024-04-02T00:00:00+02:00"})}}).dump(),
              R"({"words":22,"days":[{"day":0,"words":9,"dictations":2,"durationMs":700}]})");
}

TEST_F(Usage, DaysRefuseBoundsThatNameNoDays)
{
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), "command usage_days missing required key bounds"},
        {{{"bounds", Json::array()}}, "invalid args `bounds` for command `usage_days`: expected at least one bound"},
        {{{"bounds", {"yesterday"}}}, "invalid args `bounds` for command `usage_days`: `yesterday` is not an RFC 3339 time"},
        {{{"bounds", {"2024-01-02T00:00:00Z", "2024-01-01T00:00:00Z"}}},
         "invalid args `bounds` for command `usage_days`: `2024-01-01T00:00:00Z` does not come after the bound before it"},
        {{{"bounds", {"2024-01-01T00:00:00Z"}}, {"detailFrom", "1"}},
         R"(invalid args `detailFrom` for command `usage_days`: invalid type: "1", expected i64)"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure("usage_days", c.args), c.error) << c.args.dump();
    ASSERT_TRUE(pool->execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES ('x', '2024-05-01', 'many', 5)").ok());
    // A row that cannot be read fails the command as it fails usage_since.
    EXPECT_EQ(failure("usage_days", {{"bounds", berlin_bounds}}),
              "database error: The database holds data that this version of Quorvane cannot read.");
}

TEST(UsageBars, MoreRecordsThanBarsAreSummedInRunsOfConsecutiveRecords)
{
    struct Case {
        std::vector<std::int64_t> words, bars;
    };
    std::vector<std::int64_t> forty_five(45);
    for (std::size_t i = 0; i < forty_five.size(); ++i) forty_five[i] = static_cast<std::int64_t>(i);
    // 45 records: runs of 2 or 3 from floor(n * 45 / 20) on, 0+1, 2+3, 4+5, 6+7+8, ...
    std::vector<std::int64_t> runs {1, 5, 9, 21, 19, 23, 27, 48, 37, 41, 45, 75, 55, 59, 63, 102, 73, 77, 81, 129};
    const Case cases[] = {
        {{}, {}},
        {{4, 0, 9}, {4, 0, 9}},
        {std::vector<std::int64_t>(20, 1), std::vector<std::int64_t>(20, 1)},
        {std::vector<std::int64_t>(21, 1), {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
        {forty_five, runs},
    };
    for (const auto& c : cases) EXPECT_EQ(bar_values(c.words), c.bars) << c.words.size();
}

// ---- the day totals from the sums per quarter hour, against the same totals from the rows ----

namespace {

using namespace std::chrono;

// The local midnights of `days` days from `first` (year, month, day) in the zone `tz`, as the page
// makes them (a local date at 00:00, daylight-saving changes included).
std::vector<system_clock::time_point> local_midnights(const char* tz, int year, int month, int day, int days)
{
    setenv("TZ", tz, 1);
    tzset();
    std::vector<system_clock::time_point> out;
    for (int i = 0; i <= days; ++i) {
        std::tm local {};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day + i;
        local.tm_isdst = -1;
        out.push_back(system_clock::from_time_t(std::mktime(&local)));
    }
    setenv("TZ", "UTC", 1);
    tzset();
    return out;
}

struct DayQuestion {
    std::string name;
    std::vector<system_clock::time_point> bounds;
    std::size_t detail_from, detail_to;
};

// 36 days around the spring's clock changes in zones with whole-hour, half-hour and 45-minute offsets
// (Lord Howe's clocks move by 30 minutes), with the detailed days in the middle, none, or all; and the
// Berlin days moved off the quarter hours, which no zone has.
std::vector<DayQuestion> day_questions()
{
    std::vector<DayQuestion> out;
    for (const char* tz : {"Europe/Berlin", "Asia/Kathmandu", "America/St_Johns", "Australia/Lord_Howe"}) {
        auto bounds = local_midnights(tz, 2024, 3, 5, 36);
        out.push_back({fmt::format("{} month", tz), bounds, 10, 30});
        out.push_back({fmt::format("{} no detail", tz), bounds, 0, 0});
        out.push_back({fmt::format("{} all in detail", tz), bounds, 0, 36});
    }
    auto shifted = local_midnights("Europe/Berlin", 2024, 3, 5, 36);
    for (auto& bound : shifted) bound += minutes(7);
    out.push_back({"off the quarter hours", shifted, 10, 30});
    return out;
}

class UsageSums : public Usage {
protected:
    // The answers from the sums, through a pool of its own whose statements are watched, against those
    // from the rows of a copy of the file without the sums. `from_sums`: whether the first must have
    // been added up without reading every row.
    void expect_same_days(const std::string& phase, bool from_sums)
    {
        auto copy = dir / "copy.sqlite3";
        std::filesystem::remove(copy);
        ASSERT_TRUE(pool->execute("VACUUM INTO ?1", {copy.string()}).ok());
        std::shared_ptr<Pool> rows;
        {
            PoolOptions options;
            options.path = copy;
            rows = *Pool::open(options);
        }
        ASSERT_TRUE(rows->execute("DROP TABLE usage_quarters").ok());
        std::vector<std::string> statements;
        PoolOptions options;
        options.path = database_file();
        options.statement_hook = [&](std::string_view sql) { statements.emplace_back(sql); };
        auto watched = *Pool::open(options);
        for (const auto& q : day_questions()) {
            statements.clear();
            auto summed = usage_days(*watched, q.bounds, q.detail_from, q.detail_to);
            auto read = usage_days(*rows, q.bounds, q.detail_from, q.detail_to);
            // A row that cannot be read fails both alike.
            ASSERT_EQ(summed.ok(), read.ok()) << phase << ", " << q.name;
            if (!read.ok())
                EXPECT_EQ(error_message(summed.error()), error_message(read.error())) << phase << ", " << q.name;
            else
                EXPECT_EQ(usage_days_to_json(*summed).dump(), usage_days_to_json(*read).dump()) << phase << ", " << q.name;
            bool every_row = std::any_of(statements.begin(), statements.end(), [](const std::string& sql) {
                return sql.find("FROM usage WHERE created_at >= ?1 ORDER BY") != std::string::npos;
            });
            bool on_quarters = q.name != "off the quarter hours";
            EXPECT_EQ(every_row, !(from_sums && on_quarters)) << phase << ", " << q.name;
            // Nor the detailed days' rows: their bars come from the sums and a few rows of some quarters.
            bool detail_rows = std::any_of(statements.begin(), statements.end(), [](const std::string& sql) {
                return sql.find("FROM usage WHERE created_at >= ?1 AND created_at < ?2 ORDER BY") != std::string::npos &&
                       sql.find("LIMIT") == std::string::npos;
            });
            EXPECT_FALSE(detail_rows && from_sums && on_quarters) << phase << ", " << q.name;
        }
    }
    // Rows every 23 minutes and 7 seconds from two days before the first day to two after the last
    // (on 25 March only every fourth: a day with fewer rows than bars), some with a fraction of nine
    // digits, some written with "Z"; 60 rows in the last quarter hour of 19 March (UTC), in threes of
    // the same time with different words, and rows at its very start and end and just after it; rows
    // at the first Berlin midnights and a microsecond before them; and rows in the stored form whose
    // time cannot be read, two of them among the busy quarter's rows as text.
    void put_rows()
    {
        auto tx = *pool->begin();
        auto start = sys_days {year {2024} / 3 / 3};
        for (int k = 0; k < 2800; ++k) {
            auto when = start + minutes(23 * k) + seconds(7 * k) + milliseconds(k % 3 == 0 ? 500 : 0) + nanoseconds(k % 7 == 0 ? 1 : 0);
            if (floor<days>(when) == sys_days {year {2024} / 3 / 25} && k % 4 != 0) continue;
            auto text = stored_time(time_point_cast<system_clock::duration>(when));
            if (k % 5 == 0) text = text.substr(0, text.size() - 6) + "Z";
            ASSERT_TRUE(tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, ?3, ?4)",
                                   {new_id(), text, std::int64_t {k % 41}, std::int64_t {1000 + k}})
                            .ok());
        }
        for (auto bound : local_midnights("Europe/Berlin", 2024, 3, 5, 5)) {
            ASSERT_TRUE(tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, 100, 1)",
                                   {new_id(), stored_time(bound)})
                            .ok());
            ASSERT_TRUE(tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, 1000, 1)",
                                   {new_id(), stored_time(bound - microseconds(1))})
                            .ok());
        }
        auto busy = sys_days {year {2024} / 3 / 19} + hours(23) + minutes(45);
        for (int j = 0; j < 60; ++j) {
            auto text = stored_time(time_point_cast<system_clock::duration>(busy + seconds(j / 3 * 44)));
            ASSERT_TRUE(tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, ?3, ?4)",
                                   {new_id(), text, std::int64_t {(j * 7) % 13}, std::int64_t {j % 2}})
                            .ok());
        }
        for (const char* edge : {"2024-03-20T00:00:00Z", "2024-03-19T23:59:59.999999999Z", "2024-03-19T23:45:00Z"})
            ASSERT_TRUE(tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, 3, 1)", {new_id(), edge}).ok());
        for (const char* unreadable : {"2024-03-32T10:00:00+00:00", "2024-03-20T24:10:00+00:00", "2024-02-30T10:00:00Z",
                                       "2024-03-19T24:10:00+00:00", "2024-03-19T34:07:00+00:00"})
            ASSERT_TRUE(tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, 10000, 1)",
                                   {new_id(), unreadable})
                            .ok());
        ASSERT_TRUE(tx.commit().ok());
    }
};

}  // namespace

TEST_F(UsageSums, DaysFromTheSumsAreThoseFromTheRowsThroughEveryWrite)
{
    put_rows();
    expect_same_days("inserted", true);

    // Removed and changed rows, some moved to another quarter hour or day.
    ASSERT_TRUE(pool->execute("DELETE FROM usage WHERE rowid % 3 = 0").ok());
    ASSERT_TRUE(pool->execute("UPDATE usage SET words = words + 5, duration_ms = duration_ms * 2 WHERE rowid % 5 = 1").ok());
    ASSERT_TRUE(pool->execute("UPDATE usage SET created_at = COALESCE(strftime('%Y-%m-%dT%H:%M:%S+00:00', created_at, "
                              "'+50 minutes'), created_at) WHERE rowid % 7 = 2")
                    .ok());
    expect_same_days("deleted and updated", true);

    // Rows whose time is in another form, or whose numbers are not integers: the sums do not cover
    // them, so the days are read from the rows while they are there.
    for (const char* when : {"some day", "2024-03-20T10:00:00+05:45", "2024-03-21 10:00:00+00:00", "2024-03-22T10:00:00.+00:00",
                             "2024-03-23T10:00:00.5x+00:00", "2024-03-24T10:00:60+00:00"})
        ASSERT_TRUE(insert_usage(*pool, when, 7, 70).ok());
    ASSERT_TRUE(pool->execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES ('real', '2024-03-25T10:00:00+00:00', 2.5, 1)").ok());
    expect_same_days("other forms and a number that is not an integer", false);
    ASSERT_TRUE(pool->execute("DELETE FROM usage WHERE id = 'real'").ok());
    expect_same_days("other forms", false);
    ASSERT_TRUE(pool->execute("DELETE FROM usage WHERE duration_ms = 70").ok());
    expect_same_days("other forms removed", true);

    EXPECT_EQ(json("clear_usage"), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM usage_quarters"), 0);
    expect_same_days("cleared", true);
    // Clearing leaves the sums kept as before.
    put_rows();
    ASSERT_TRUE(pool->execute("DELETE FROM usage WHERE rowid % 4 = 0").ok());
    expect_same_days("filled and deleted from again after clearing", true);
}

TEST_F(UsageSums, AFileFromBeforeTheSumsGetsThemWhenOpened)
{
    put_rows();
    // The file as the build before the sums left it: the same rows, no sums and no triggers.
    ASSERT_TRUE(pool->execute("DROP TABLE usage_quarters").ok());
    for (const char* trigger : {"usage_quarters_insert", "usage_quarters_delete", "usage_quarters_update"})
        ASSERT_TRUE(pool->execute(fmt::format("DROP TRIGGER {}", trigger)).ok());
    auto reopened = open_database(database_file());
    ASSERT_TRUE(reopened.ok()) << error_message(reopened.error());
    pool = *reopened;
    app.state().pool = pool;
    EXPECT_GT(count("SELECT COUNT(*) AS n FROM usage_quarters"), 1000);
    EXPECT_NE(log_text().find("usage: summed the records of"), std::string::npos) << log_text();
    expect_same_days("opened", true);
    // Made once: a second opening finds them.
    auto again = open_database(database_file());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(ensure_usage_quarters(**again).value_or(-1), 0);
}
