// History's search through the trigram index: every needle answers exactly what the plain LIKE scan
// answers on the same file, through edits, re-transcription, deletions, the retention sweep, a file
// made before the index existed, VACUUM and a damaged index.
#include <sqlite3.h>

#include <fmt/format.h>

#include <set>

#include "db/folders.h"
#include "db/open.h"
#include "db/search_index.h"
#include "db/settings.h"
#include "db/takes.h"
#include "retention.h"
#include "storage_fixture.h"
#include "word_count.h"

using namespace qv;
using namespace qv::db;
using namespace std::chrono;

namespace {

const system_clock::time_point now_point = test::fixed_noon;

// Each take has its own minute, so that newest-first has one order and a limit one cut.
std::string minute(int n)
{
    return stored_time(now_point - minutes {n});
}

struct Needle {
    std::string text;
    std::int64_t limit;
};

// Short ones (the scan), ASCII case, Chinese, wildcards, spaces, a match only in an edited output,
// ones nothing holds, and limits that cut, take none, or take all.
const Needle needles[] = {
    {"a", 300},           {"te", 300},           {"MEETING", 300},       {"meeting", 2},
    {"Meeting notes", 300}, {"会议记录", 300},      {"会议", 300},           {"下午三点开会", 300},
    {"50%", 300},         {"50% off", 300},      {"5_%", 300},           {"a_b_c", 300},
    {"100_000", 300},     {"%%%", 300},          {"___", 300},           {"g%notes", 300},
    {"edited only", 300}, {"EDITED ONLY", -1},   {"no such words", 300}, {"  padded needle  ", 300},
    {"quote\"d", 300},    {"Ünïcödé", 300},      {"ünïcödé", 300},       {"café au", 300},
    {"Meeting", 0},       {"Meeting", -1},       {"the", 3},             {"lunch", 300},
};

class Search : public test::StorageTest {
protected:
    void put(const std::string& id, int age, const std::string& transcript, const std::string& output)
    {
        ASSERT_TRUE(pool->execute("INSERT INTO takes (id, transcript, output, created_at) VALUES (?1, ?2, ?3, ?4)",
                                  {id, transcript, output, minute(age)})
                        .ok());
    }
    void seed()
    {
        put("t01", 1, "Meeting notes for Monday", "Meeting notes for Monday");
        put("t02", 2, "meeting NOTES moved to Tuesday", "meeting NOTES moved to Tuesday");
        put("t03", 3, "明天的会议记录已经发出", "明天的会议记录已经发出");
        put("t04", 4, "下午三点开会", "下午三点开会");
        put("t05", 5, "Sale: 50% off everything", "Sale: 50% off everything");
        put("t06", 6, "about 500 people", "about 500 people");
        put("t07", 7, "a-b-c and a_b_c", "a-b-c and a_b_c");
        put("t08", 8, "count to 100_000 or 100000", "count to 100_000 or 100000");
        put("t09", 9, "the raw words", "this text was edited only later");
        put("t10", 10, "padded needle inside", "padded needle inside");
        put("t11", 11, "she said \"quote\"d", "she said \"quote\"d");
        put("t12", 12, "ÜNÏCÖDÉ shouted", "ÜNÏCÖDÉ shouted");
        put("t13", 13, "Ünïcödé spoken", "Ünïcödé spoken");
        put("t14", 14, "un café au lait", "un café au lait");
        put("t15", 15, "the long lunch meeting", "the long lunch meeting");
        put("t16", 16, "", "");
        for (int i = 17; i < 40; ++i)
            put(fmt::format("t{:02}", i), i, fmt::format("filler take {} about the weather", i),
                fmt::format("filler take {} about the weather", i));
    }

    std::vector<std::string> listed(const std::string& search, std::int64_t limit)
    {
        auto takes = list_takes(*pool, std::nullopt, limit, search);
        EXPECT_TRUE(takes.ok()) << search << ": " << (takes.ok() ? "" : error_message(takes.error()));
        std::vector<std::string> out;
        if (takes.ok())
            for (const auto& t : *takes) out.push_back(t.id);
        return out;
    }
    // The search as it was before the index: every take read and matched with LIKE.
    std::vector<std::string> scanned(const std::string& search, std::int64_t limit)
    {
        auto rows = pool->fetch_all("SELECT id FROM takes WHERE transcript LIKE ?1 OR output LIKE ?1 "
                                    "ORDER BY created_at DESC LIMIT ?2",
                                    {fmt::format("%{}%", trim_white_space(search)), limit});
        EXPECT_TRUE(rows.ok());
        std::vector<std::string> out;
        if (rows.ok())
            for (const auto& r : *rows) out.push_back(*r.text("id"));
        return out;
    }
    // The takes the index alone offers for a needle (before LIKE).
    std::set<std::string> offered(const std::string& search)
    {
        auto query = search_index_query(search);
        EXPECT_TRUE(query.has_value()) << search;
        auto rows = pool->fetch_all("SELECT k.take_id AS id FROM takes_search s JOIN takes_search_keys k ON k.key = s.rowid "
                                    "WHERE takes_search MATCH ?1",
                                    {query.value_or("")});
        EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : error_message(rows.error()));
        std::set<std::string> out;
        if (rows.ok())
            for (const auto& r : *rows) out.insert(*r.text("id"));
        return out;
    }
    void expect_same_answers(const std::string& when)
    {
        for (const auto& n : needles)
            EXPECT_EQ(listed(n.text, n.limit), scanned(n.text, n.limit)) << when << ": \"" << n.text << "\" limit " << n.limit;
        EXPECT_EQ(log_text().find("search index:"), std::string::npos) << when << ": the index failed\n" << log_text();
    }
    void exec_raw(const std::string& sql)
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(database_file().c_str(), &raw), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(raw);
    }
    void reopen()
    {
        app.state().pool.reset();
        pool.reset();
        auto opened = open_database(database_file());
        ASSERT_TRUE(opened.ok()) << error_message(opened.error());
        pool = *opened;
        app.state().pool = pool;
    }
};

}  // namespace

TEST_F(Search, EveryNeedleAnswersAsTheScanAndTheIndexNarrowsToTheMatches)
{
    seed();
    expect_same_answers("seeded");
    // A sanity check of the fixture: the table holds needles that find something and that cut.
    EXPECT_EQ(listed("MEETING", 300), (std::vector<std::string> {"t01", "t02", "t15"}));
    EXPECT_EQ(listed("50%", 300), (std::vector<std::string> {"t05", "t06"}));
    EXPECT_EQ(listed("edited only", 300), std::vector<std::string> {"t09"});
    // The index itself offers exactly the takes holding the text, in either column, in any ASCII case.
    EXPECT_EQ(offered("MEETING notes"), (std::set<std::string> {"t01", "t02"}));
    EXPECT_EQ(offered("会议记录"), std::set<std::string> {"t03"});
    EXPECT_EQ(offered("edited only"), std::set<std::string> {"t09"});
    EXPECT_EQ(offered("raw words"), std::set<std::string> {"t09"});
}

TEST_F(Search, IndexQueryNeedsALiteralRunOfThreeCharacters)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"ab", std::nullopt},
        {"a%b_c", std::nullopt},
        {"会议", std::nullopt},
        {"%%%", std::nullopt},
        {std::string("ab\0cd", 5), std::nullopt},
        {"\xff\xfe\xfd", std::nullopt},
        {"abc", "\"abc\""},
        {"abcd", "\"abc\" AND \"bcd\""},
        {"ab%cde_fg", "\"cde\""},
        {"会议记", "\"会议记\""},
        {"a\"bc", "\"a\"\"b\" AND \"\"\"bc\""},
        {"aaaa", "\"aaa\""},
    };
    for (const auto& [needle, query] : cases) EXPECT_EQ(search_index_query(needle), query) << needle;
}

TEST_F(Search, WritesOfEveryKindKeepTheIndexInStep)
{
    seed();
    auto folder = create_folder(*pool, std::nullopt, "Work");
    ASSERT_TRUE(folder.ok());
    NewTake fresh;
    fresh.folder_id = folder->id;
    fresh.transcript = "fresh Meeting about 50% of lunch";
    fresh.output = fresh.transcript;
    auto inserted = insert_take(*pool, recordings, fresh);
    ASSERT_TRUE(inserted.ok());
    expect_same_answers("after a new take");

    json("edit_take", {{"id", "t01"}, {"text", "rewritten entirely"}});
    json("edit_take", {{"id", "t16"}, {"text", "once empty, now a meeting"}});
    EXPECT_EQ(listed("rewritten", 300), std::vector<std::string> {"t01"});
    EXPECT_EQ(listed("Meeting notes", 300), (std::vector<std::string> {"t01", "t02"})) << "the transcript still holds it";
    expect_same_answers("after edits");

    // Re-transcription rewrites both texts in one statement.
    ASSERT_TRUE(pool->execute("UPDATE takes SET transcript = ?2, output = ?2 WHERE id = ?1", {"t02", "weather only"}).ok());
    EXPECT_EQ(listed("NOTES moved", 300), std::vector<std::string> {});
    expect_same_answers("after re-transcription");

    json("delete_take", {{"id", "t15"}});
    json("delete_takes", {{"ids", Json::array({"t03", "t05"})}});
    json("delete_folder", {{"id", folder->id}, {"recursive", true}});
    EXPECT_EQ(listed("fresh Meeting", 300), std::vector<std::string> {});
    expect_same_answers("after deletions");

    // The sweep removes what is older than a week: here every filler take, by their dates.
    ASSERT_TRUE(pool->execute("UPDATE takes SET created_at = ?2 WHERE id >= ?1", {"t20", stored_time(now_point - hours {24 * 30})}).ok());
    ASSERT_TRUE(update_settings(*pool, [](AppSettings& s) {
                    s.history_retention = RetentionPolicy::Week;
                    return true;
                }).ok());
    auto swept = sweep_retention(*pool, recordings, [] { return now_point; });
    ASSERT_TRUE(swept.ok());
    EXPECT_GT(swept->takes, 0);
    EXPECT_EQ(listed("weather", -1), scanned("weather", -1));
    expect_same_answers("after the retention sweep");
    // Nothing the index offers belongs to a take that is gone, nor does a gone take keep a key.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes_search_keys WHERE take_id NOT IN (SELECT id FROM takes)"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes_search_keys"), count("SELECT COUNT(*) AS n FROM takes"));
}

// A file from a build without the index: the takes written by that build are indexed when this one
// opens it, and the writes of that build (plain SQL on the file) keep firing the triggers afterwards.
TEST_F(Search, AFileWithoutTheIndexGetsItFilledAtOpen)
{
    app.state().pool.reset();
    pool.reset();
    exec_raw("DROP TRIGGER takes_search_insert; DROP TRIGGER takes_search_delete; DROP TRIGGER takes_search_update;"
             "DROP TABLE takes_search; DROP TABLE takes_search_keys;");
    std::string inserts;
    for (int i = 0; i < 30; ++i)
        inserts += fmt::format("INSERT INTO takes (id, transcript, output, created_at) VALUES ('old{:02}', "
                               "'older build take {} Meeting', 'older build take {} Meeting', '{}');",
                               i, i, i, minute(100 + i));
    exec_raw(inserts);
    reopen();
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes_search_keys"), 30);
    EXPECT_NE(log_text().find("search: indexed 30 take(s)"), std::string::npos) << log_text();
    seed();
    expect_same_answers("after the fill");
    EXPECT_EQ(offered("older build take 7 "), std::set<std::string> {"old07"});

    // The same file written by plain SQL, as an earlier build writes it.
    app.state().pool.reset();
    pool.reset();
    exec_raw("UPDATE takes SET output = 'changed by the older build' WHERE id = 'old03';"
             "DELETE FROM takes WHERE id = 'old04';"
             "INSERT INTO takes (id, transcript, output, created_at) VALUES ('old99', 'written later Meeting', "
             "'written later Meeting', '" + minute(50) + "');");
    reopen();
    EXPECT_EQ(log_text().find("search: indexed"), log_text().rfind("search: indexed")) << "filled a second time";
    EXPECT_EQ(listed("changed by the older", 300), std::vector<std::string> {"old03"});
    EXPECT_EQ(listed("written later", 300), std::vector<std::string> {"old99"});
    expect_same_answers("after the older build's writes");
}

// VACUUM may renumber the rowids of `takes` (it has no INTEGER PRIMARY KEY); the index's own keys stay.
TEST_F(Search, VacuumKeepsTheAnswers)
{
    seed();
    for (const char* id : {"t02", "t06", "t11", "t17", "t18"}) json("delete_take", {{"id", id}});
    ASSERT_TRUE(pool->execute("VACUUM").ok());
    reopen();
    expect_same_answers("after VACUUM");
    put("t40", 0, "newest Meeting after the vacuum", "newest Meeting after the vacuum");
    json("delete_take", {{"id", "t01"}});
    expect_same_answers("after writes following VACUUM");
}

// A damaged index fails every write that fires its triggers and every search through it: the search
// answers by the scan and rebuilds it, a new take is still stored, and the sweep mends it too.
TEST_F(Search, ADamagedIndexIsRebuiltAndNothingIsLost)
{
    seed();
    // Every block of the index overwritten with 0xff bytes, the same each time.
    auto damage = [&] {
        auto blocks = pool->fetch_all("SELECT id, length(block) AS n FROM takes_search_data");
        ASSERT_TRUE(blocks.ok());
        for (const auto& b : *blocks)
            ASSERT_TRUE(pool->execute("UPDATE takes_search_data SET block = ?2 WHERE id = ?1",
                                      {*b.integer("id"), Blob {std::string(static_cast<std::size_t>(*b.integer("n")), '\xff')}})
                            .ok());
    };
    auto write_fails = [&] {
        auto probe = pool->execute("DELETE FROM takes WHERE id = 't39'");
        ASSERT_FALSE(probe.ok()) << "the fixture must show the damage";
        ASSERT_TRUE(is_corruption(probe.error())) << error_message(probe.error());
    };

    damage();
    write_fails();
    EXPECT_EQ(listed("Meeting", 300), scanned("Meeting", 300));
    auto log = log_text();
    EXPECT_NE(log.find("search index:"), std::string::npos) << log;
    EXPECT_NE(log.find("search: indexed 39 take(s)"), std::string::npos) << log;
    EXPECT_EQ(offered("Meeting notes"), (std::set<std::string> {"t01", "t02"}));

    damage();
    NewTake fresh;
    fresh.transcript = "stored in spite of the damage";
    fresh.output = fresh.transcript;
    auto inserted = insert_take(*pool, recordings, fresh);
    ASSERT_TRUE(inserted.ok()) << error_message(inserted.error());
    EXPECT_EQ(listed("in spite of", 300), std::vector<std::string> {inserted->id});
    EXPECT_EQ(offered("in spite of"), std::set<std::string> {inserted->id});
    json("edit_take", {{"id", "t04"}, {"text", "edited after mending"}});

    damage();
    json("delete_takes", {{"ids", Json::array({"t05", "t06"})}});
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes WHERE id IN ('t05', 't06')"), 0);

    damage();
    ASSERT_TRUE(pool->execute("UPDATE takes SET created_at = ?2 WHERE id >= ?1", {"t30", stored_time(now_point - hours {24 * 30})}).ok());
    ASSERT_TRUE(update_settings(*pool, [](AppSettings& s) {
                    s.history_retention = RetentionPolicy::Week;
                    return true;
                }).ok());
    ASSERT_TRUE(apply_retention(app, [] { return now_point; }).ok());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes WHERE id >= 't30' AND id < 't40'"), 0);

    for (const auto& n : needles)
        EXPECT_EQ(listed(n.text, n.limit), scanned(n.text, n.limit)) << "mended: \"" << n.text << "\"";
    EXPECT_EQ(offered("edited after mending"), std::set<std::string> {"t04"});
}

// With more takes than the search reads newest-first, a needle most takes hold is answered from the
// newest ones and a rare one through the index; both as the scan answers.
TEST_F(Search, CommonAndRareNeedlesAmongManyTakesAnswerAsTheScan)
{
    {
        auto tx = pool->begin();
        ASSERT_TRUE(tx.ok());
        for (int i = 0; i < 1500; ++i) {
            auto text = fmt::format("take {} {}{}", i, i % 3 ? "common words here" : "other things", i % 500 == 7 ? " rare bird" : "");
            ASSERT_TRUE(tx->execute("INSERT INTO takes (id, transcript, output, created_at) VALUES (?1, ?2, ?2, ?3)",
                                    {fmt::format("m{:04}", i), text, minute(i)})
                            .ok());
        }
        ASSERT_TRUE(tx->commit().ok());
    }
    for (const auto& [needle, limit] : std::vector<std::pair<std::string, std::int64_t>> {
             {"common words", 300}, {"common words", 2000}, {"COMMON", -1}, {"rare bird", 300}, {"other things", 300},
             {"things", 0}, {"take 1", 300}})
        EXPECT_EQ(listed(needle, limit), scanned(needle, limit)) << needle << " limit " << limit;
    EXPECT_EQ(listed("rare bird", 300), (std::vector<std::string> {"m0007", "m0507", "m1007"}));
    EXPECT_EQ(log_text().find("search index:"), std::string::npos) << log_text();
}
