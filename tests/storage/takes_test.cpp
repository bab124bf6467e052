// Takes: storing with a recording, the JSON form, the listing rules, edits, moves, deletions, stats.
#include <sys/stat.h>
#include <unistd.h>

#include "db/folders.h"
#include "db/takes.h"
#include "recordings.h"
#include "storage_fixture.h"

using namespace qv;
using namespace qv::db;
using namespace std::chrono;

namespace {

// Covers takes from two sides: directly through the database functions, and through the named
// commands with JSON arguments as the page would send them. The direct calls show what is stored
// and which files appear in the recordings folder. The command calls also show argument errors and
// the change announcements that follow a write. Rows that need a chosen id or time bypass the
// normal insert, so that order and bounds can be checked exactly.
class Takes : public test::StorageTest {
protected:
    // A failed insert is reported and yields an empty Take, so the caller's own checks go on
    // without dereferencing an error.
    Take stored(NewTake take)
    {
        auto t = insert_take(*pool, recordings, std::move(take));
        EXPECT_TRUE(t.ok()) << (t.ok() ? "" : error_message(t.error()));
        return t.ok() ? *t : Take {};
    }
    // Keeps the order of the listing, so comparisons check the sorting as well as which takes are
    // present.
    std::vector<std::string> ids(const Json& list)
    {
        std::vector<std::string> out;
        for (const auto& t : list) out.push_back(t["id"].get<std::string>());
        return out;
    }
};

}  // namespace

TEST_F(Takes, InsertWritesTheRecordingAndCountsTheOutput)
{
    NewTake take;
    take.transcript = "one";
    take.output = "two words";
    take.duration_ms = 1500;
    take.latency_ms = 900;
    take.transcription_model = "m";
    // The length is given because the literal holds a zero byte; without it the string would end
    // after "RIFF". 4 + 1 + 4 bytes make 9.
    take.audio = std::string("RIFF\0WAVE", 9);
    take.peaks = "0 12 255";
    auto t = stored(take);
    EXPECT_EQ(t.id.size(), 36u);
    // Counted from the output, "two words"; the transcript "one" would give 1.
    EXPECT_EQ(t.word_count, 2);
    EXPECT_EQ(t.transcript, "one");
    ASSERT_TRUE(t.audio_file.has_value());
    EXPECT_EQ(*t.audio_file, t.id + ".wav");
    EXPECT_EQ(test::read_file(recordings / *t.audio_file), std::string("RIFF\0WAVE", 9));
    EXPECT_TRUE(parse_rfc3339(t.created_at).has_value());
    EXPECT_EQ(t.created_at.substr(t.created_at.size() - 6), "+00:00");
    // What the insert returned must equal a fresh read of the row, field for field.
    EXPECT_EQ(*get_take(*pool, t.id), t);

    auto quiet = stored(NewTake {.output = "x"});
    EXPECT_FALSE(quiet.audio_file.has_value());
    // Still one file, the first take's: a take without audio leaves not even an empty one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recordings), {}), 1);
}

TEST_F(Takes, UnwritableRecordingIsLoggedAndTheTakeKeptWithoutIt)
{
    if (geteuid() == 0) {
        // root writes through permissions: make the folder a file instead
        std::filesystem::remove_all(recordings);
        test::write_file(recordings, "");
    } else {
        // Read and search permission without write: the folder can be opened, but no file can be
        // created in it.
        chmod(recordings.c_str(), 0500);
    }
    auto t = stored(NewTake {.output = "kept", .audio = std::string("RIFF")});
    EXPECT_FALSE(t.audio_file.has_value());
    EXPECT_EQ(take_to_json(t)["audioFile"], Json(nullptr));
    // The microphone did nothing wrong: the line says what failed without its prefix.
    EXPECT_NE(log_text().find("[quorvane_lib::db::takes][WARN] could not save the recording: "),
              std::string::npos)
        << log_text();
}

TEST_F(Takes, TakeWhoseFolderVanishedDuringTheRunIsStoredInNoFolder)
{
    auto folder = *create_folder(*pool, std::nullopt, "Gone");
    // Deleting the folder first leaves an id that was once real but now names no row.
    ASSERT_TRUE(delete_folder_tree(*pool, recordings, folder.id, false).ok());
    auto t = stored(NewTake {.folder_id = folder.id, .output = "still here"});
    EXPECT_FALSE(t.folder_id.has_value());
    EXPECT_EQ(t.output, "still here");
    auto kept = *create_folder(*pool, std::nullopt, "Kept");
    // The counterpart: a folder that exists is kept, so only a missing one is dropped.
    EXPECT_EQ(stored(NewTake {.folder_id = kept.id}).folder_id, kept.id);
}

TEST_F(Takes, JsonKeepsKeyOrderAndNulls)
{
    // The quote in the output needs escaping, and the optional fields left unset must appear as
    // null instead of being left out.
    Take t {.id = "i", .transcript = "t", .output = "o\"", .duration_ms = 1, .latency_ms = 2, .word_count = 3,
            .transcription_model = "m", .status = "ok", .created_at = "c"};
    std::string out;
    serialize_take(t, out);
    EXPECT_EQ(out, R"({"id":"i","transcript":"t","output":"o\"","durationMs":1,"latencyMs":2,"wordCount":3,)"
                   R"("transcriptionModel":"m","status":"ok","error":null,"audioFile":null,"folderId":null,)"
                   R"("peaks":null,"createdAt":"c"})");
    EXPECT_EQ(takes_to_json({}), "[]");
    // An array is the single form repeated with bare commas, without spaces.
    EXPECT_EQ(takes_to_json({t, t}), "[" + out + "," + out + "]");
}

TEST_F(Takes, NotFoundNamesTheTakeInTheInterfaceLanguage)
{
    EXPECT_EQ(error_message(get_take(*pool, "nope").error()), "that take not found");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(error_message(get_take(*pool, "nope").error()), "找不到这条记录");
}

TEST_F(Takes, ListingRules)
{
    auto folder = *create_folder(*pool, std::nullopt, "F");
    auto child = *create_folder(*pool, folder.id, "C");
    // The times rise by one second from a to d, so newest first reads d, c, b, a.
    put_take("a", "2024-01-01T00:00:01+00:00", {}, folder.id, "apple pie");
    put_take("b", "2024-01-01T00:00:02+00:00", {}, child.id, "100% sure");
    put_take("c", "2024-01-01T00:00:03+00:00", {}, {}, "Apple_tree");
    put_take("d", "2024-01-01T00:00:04+00:00", {}, folder.id, "banana");

    EXPECT_EQ(ids(json("list_takes")), (std::vector<std::string> {"d", "c", "b", "a"}));
    // A folder lists its own takes only: b, in the child folder, is absent.
    EXPECT_EQ(ids(json("list_takes", {{"folderId", folder.id}})), (std::vector<std::string> {"d", "a"}));
    // A search of nothing but blanks counts as no search, so the folder still filters.
    EXPECT_EQ(ids(json("list_takes", {{"folderId", folder.id}, {"search", "  \t"}})), (std::vector<std::string> {"d", "a"}));
    // A real search is trimmed, ignores case and reaches beyond the folder: c lies in no folder
    // and is found.
    EXPECT_EQ(ids(json("list_takes", {{"folderId", folder.id}, {"search", " APPLE "}})), (std::vector<std::string> {"c", "a"}));
    // The percent sign works as a wildcard here. The text "100% sure" has a space before the "s",
    // so "0%s" taken literally would find nothing.
    EXPECT_EQ(ids(json("list_takes", {{"search", "0%s"}})), (std::vector<std::string> {"b"}));
    EXPECT_EQ(ids(json("list_takes", {{"search", "e_t"}})), (std::vector<std::string> {"c"}));
    EXPECT_EQ(json("list_takes", {{"limit", 0}}), Json::array());
    EXPECT_EQ(ids(json("list_takes", {{"limit", 2}})), (std::vector<std::string> {"d", "c"}));
    // A negative limit means no limit, whereas 0 above gives an empty list.
    EXPECT_EQ(ids(json("list_takes", {{"limit", -1}})).size(), 4u);
    EXPECT_EQ(ids(json("list_takes", {{"limit", nullptr}, {"folderId", nullptr}})).size(), 4u);
    EXPECT_EQ(failure("list_takes", {{"limit", 1.5}}),
              "invalid args `limit` for command `list_takes`: invalid type: 1.5, expected i64");
    // The largest unsigned 64-bit number is a valid JSON integer but does not fit a signed one, so
    // it is refused and not wrapped to -1.
    EXPECT_EQ(failure("list_takes", {{"limit", 18446744073709551615ull}}),
              "invalid args `limit` for command `list_takes`: invalid value: integer `18446744073709551615`, expected i64");
}

TEST_F(Takes, DefaultListIsTheNewest300)
{
    auto tx = *pool->begin();
    // Minute and second come from i / 60 and i % 60, so times rise with the ids: t304 is at
    // 00:05:04.
    for (int i = 0; i < 305; ++i)
        ASSERT_TRUE(tx.execute("INSERT INTO takes (id, created_at) VALUES (?1, ?2)",
                               {fmt::format("t{:03}", i), fmt::format("2024-01-01T00:{:02}:{:02}+00:00", i / 60, i % 60)})
                        .ok());
    ASSERT_TRUE(tx.commit().ok());
    auto list = json("list_takes");
    ASSERT_EQ(list.size(), 300u);
    EXPECT_EQ(list[0]["id"], "t304");
    // 305 rows less the newest 300 drops t000 to t004.
    EXPECT_EQ(list[299]["id"], "t005");
}

TEST_F(Takes, BetweenIncludesFromExcludesToAndReadsPageBoundsAsInstants)
{
    put_take("exact", "2024-01-01T00:00:00+00:00");
    put_take("half-ms", "2024-01-01T00:00:00.000500+00:00");
    put_take("end", "2024-01-02T00:00:00+00:00");
    put_take("before", "2023-12-31T23:59:59.999999+00:00");
    EXPECT_EQ(ids(json("takes_between", {{"from", "2024-01-01T00:00:00+00:00"}, {"to", "2024-01-02T00:00:00+00:00"}})),
              (std::vector<std::string> {"half-ms", "exact"}));
    // The page's own form: a millisecond fraction and "Z".
    EXPECT_EQ(ids(json("takes_between", {{"from", "2024-01-01T00:00:00.000Z"}, {"to", "2024-01-02T00:00:00.000Z"}})),
              (std::vector<std::string> {"half-ms", "exact"}));
    // 08:00 at +08:00 is midnight UTC, so "exact" is included; compared as text, the bound would
    // sort after both rows. The end is 1 ms past midnight, and "half-ms" lies at 0.5 ms.
    EXPECT_EQ(ids(json("takes_between", {{"from", "2024-01-01T08:00:00+08:00"}, {"to", "2024-01-01T00:00:00.001Z"}})),
              (std::vector<std::string> {"half-ms", "exact"}));
    // Bounds in reverse order give an empty list, not an error.
    EXPECT_EQ(json("takes_between", {{"from", "2024-01-02T00:00:00Z"}, {"to", "2024-01-01T00:00:00Z"}}), Json::array());
    // The missing key is reported, although "x" is no time either.
    EXPECT_EQ(failure("takes_between", {{"from", "x"}}), "command takes_between missing required key to");
}

TEST_F(Takes, EditMoveAndDelete)
{
    auto folder = *create_folder(*pool, std::nullopt, "F");
    auto t = stored(NewTake {.transcript = "orig", .output = "orig", .audio = std::string("RIFF")});
    // Drops what was recorded during the set-up, so the announcements checked below come from the
    // commands.
    app.clear_records();

    auto edited = json("edit_take", {{"id", t.id}, {"text", "  hello there \n"}});
    EXPECT_EQ(edited["output"], "hello there");
    EXPECT_EQ(edited["wordCount"], 2);
    EXPECT_EQ(edited["transcript"], "orig");
    // Blank text is accepted and leaves an empty output with no words.
    EXPECT_EQ(json("edit_take", {{"id", t.id}, {"text", "   "}})["wordCount"], 0);
    EXPECT_EQ(failure("edit_take", {{"id", "nope"}, {"text", "x"}}), "that take not found");

    EXPECT_EQ(json("move_take", {{"id", t.id}, {"folderId", folder.id}})["folderId"], folder.id);
    EXPECT_EQ(json("move_take", {{"id", t.id}, {"folderId", nullptr}})["folderId"], Json(nullptr));
    // Moving into a missing folder is an error, unlike inserting, which stores the take in no
    // folder.
    EXPECT_NE(failure("move_take", {{"id", t.id}, {"folderId", "no-such-folder"}}).find("database error: "), std::string::npos);
    EXPECT_FALSE(get_take(*pool, t.id)->folder_id.has_value());
    // Two edits and two moves succeeded; the failed edit and the failed move announce nothing.
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"takes", "takes", "takes", "takes"}));

    EXPECT_EQ(json("delete_take", {{"id", t.id}}), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(recordings / *t.audio_file));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes"), 0);
    EXPECT_EQ(json("delete_take", {{"id", t.id}}), Json(nullptr));
    // Deleting a take that is already gone succeeds and is announced too: 4 + 2 = 6.
    EXPECT_EQ(data_changed().size(), 6u);
}

TEST_F(Takes, DeleteManyInOneTransaction)
{
    put_take("a", "2024-01-01T00:00:01+00:00", "a.wav");
    put_take("b", "2024-01-01T00:00:02+00:00");
    put_take("c", "2024-01-01T00:00:03+00:00", "c.wav");
    EXPECT_EQ(json("delete_takes", {{"ids", Json::array()}}), 0);
    // The repeated "a" counts once and the unknown id not at all, which leaves 2.
    EXPECT_EQ(json("delete_takes", {{"ids", {"a", "a", "b", "zzz"}}}), 2);
    EXPECT_FALSE(std::filesystem::exists(recordings / "a.wav"));
    EXPECT_TRUE(std::filesystem::exists(recordings / "c.wav"));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes"), 1);
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"takes", "takes"}));
}

TEST_F(Takes, StatsCountOkTakesAndTheUtcDay)
{
    // With no rows the sums must come out as 0, not null.
    EXPECT_EQ(take_stats_json(*take_stats(*pool)).dump(), R"({"totalRuns":0,"totalWords":0,"totalAudioMs":0,"runsToday":0})");
    // A fixed clock makes "today" 10 March in UTC, whatever day the test runs.
    auto now = [] { return sys_days {year {2024} / 3 / 10} + hours {23}; };  // 07:00 next day at UTC+8
    ASSERT_TRUE(pool->execute("INSERT INTO takes (id, word_count, duration_ms, status, created_at) VALUES "
                              "('a', 3, 1000, 'ok', '2024-03-10T00:00:00+00:00'),"
                              "('b', 4, 2000, 'ok', '2024-03-09T23:59:59.999+00:00'),"
                              "('c', 9, 9000, 'error', '2024-03-10T12:00:00+00:00'),"
                              "('d', 1, 500, 'ok', '2024-03-10T22:59:59+00:00'),"
                              "('e', 1, 500, 'ok', '2024-03-11T00:00:00+00:00')")
                    .ok());
    auto stats = *take_stats(*pool, now);
    // The failed take c is left out of every figure: words are 3 + 4 + 1 + 1, milliseconds 1000 +
    // 2000 + 500 + 500.
    EXPECT_EQ(stats.total_runs, 4);
    EXPECT_EQ(stats.total_words, 9);
    EXPECT_EQ(stats.total_audio_ms, 4000);
    // These are a, at the day's first instant, and d. Take b falls a millisecond before the day
    // and e on the first instant after it.
    EXPECT_EQ(stats.runs_today, 2);
}
