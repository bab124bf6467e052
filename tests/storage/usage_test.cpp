// Usage records: inserting, reading from a time on, the local months, clearing.
#include <cstdlib>
#include <ctime>
#include <limits>
#include <tuple>

#include <fmt/format.h>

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
              R"({"day":1,"words":3,"dictations":1,"durationMs":200,"recordWords":[3]},)"
              R"({"day":2,"words":9,"dictations":2,"durationMs":700,"recordWords":[5,4]}]})");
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
