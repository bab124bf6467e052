// Usage records: inserting, reading from a time on, the local months, clearing.
#include <cstdlib>
#include <ctime>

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
              "database error: error occurred while decoding column \"words\": mismatched types; expected INTEGER, found TEXT");
}
