// What the start-up does with the recordings folder when the app ended at a bad moment: the files of
// deleted takes never come back as takes, recordings a crash cut short come back with the sound that is
// there, files that cannot be read stay as they are, and many recordings are recovered in batches that a
// quit can end.
#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <map>

#include "audio/wav.h"
#include "db/folders.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/takes.h"
#include "kept_recording.h"
#include "recordings.h"
#include "recordings_startup.h"
#include "retention.h"
#include "storage_fixture.h"

using namespace qv;

namespace {

std::string seconds_of_sound(int seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds) * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i % 100) / 100.0 - 0.5);
    return audio::encode_wav(samples);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string take_id(int n)
{
    return fmt::format("{:08x}-0000-4000-8000-000000000000", n);
}

class StartUpRecordings : public test::StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        std::filesystem::create_directories(folder);
    }
    std::int64_t takes() { return count("SELECT COUNT(*) AS n FROM takes"); }
    std::int64_t noted() { return count("SELECT COUNT(*) AS n FROM recordings_to_remove"); }
    // A take with its recording in the start-up's folder, from 2024 (older than any retention keeps).
    std::string take_with_recording(int n, const std::optional<std::string>& folder_id = {})
    {
        auto id = take_id(n);
        EXPECT_TRUE(pool->execute("INSERT INTO takes (id, folder_id, transcript, output, status, audio_file, created_at) "
                                  "VALUES (?1, ?2, 'words', 'words', 'ok', ?3, '2024-01-01T00:00:00+00:00')",
                                  {id, folder_id, id + ".wav"})
                        .ok());
        test::write_file(folder / (id + ".wav"), seconds_of_sound(1));
        return id;
    }

    std::filesystem::path folder = dir / "data" / "recordings";
};

// The app ends after a deletion has committed but before its files are gone (or their removal fails):
// here another program holds the database as the deletion would forget the files it removed, and the
// files are put back as a crash would have left them. The next start removes them; none comes back.
TEST_F(StartUpRecordings, DeletedTakesStayDeletedWhateverMomentTheAppEnds)
{
    struct Case {
        const char* name;
        std::function<Result<void>(db::Pool&, const std::vector<std::string>& ids, const std::string& folder_id)> remove;
    };
    sqlite3* other = nullptr;  // the other program
    const Case cases[] = {
        {"one take", [&](db::Pool& p, const std::vector<std::string>& ids, const std::string&) -> Result<void> {
             for (const auto& id : ids) {
                 QV_TRY(db::delete_take(p, folder, id));
                 sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
             }
             return {};
         }},
        {"many takes", [&](db::Pool& p, const std::vector<std::string>& ids, const std::string&) -> Result<void> {
             QV_TRY(db::delete_takes(p, folder, ids));
             return {};
         }},
        {"a folder", [&](db::Pool& p, const std::vector<std::string>&, const std::string& folder_id) {
             return db::delete_folder_tree(p, folder, folder_id, true);
         }},
        {"retention", [&](db::Pool& p, const std::vector<std::string>&, const std::string&) -> Result<void> {
             auto settings = db::default_settings();
             settings.history_retention = db::RetentionPolicy::Week;
             QV_TRY(db::store_settings(p, settings));
             QV_TRY(sweep_retention(p, folder));
             return {};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pool->execute("DELETE FROM takes").ok());
        ASSERT_TRUE(pool->execute("DELETE FROM folders").ok());
        ASSERT_TRUE(db::store_settings(*pool, db::default_settings()).ok());
        auto category = db::create_folder(*pool, std::nullopt, "work");
        ASSERT_TRUE(category.ok());
        std::vector<std::string> ids;
        std::map<std::string, std::string> files;
        for (int n = 0; n < 30; ++n) {
            ids.push_back(take_with_recording(n, category->id));
            files[ids.back() + ".wav"] = test::read_file(folder / (ids.back() + ".wav"));
        }

        ASSERT_EQ(sqlite3_open(database_file().c_str(), &other), SQLITE_OK);
        db::PoolOptions options;
        options.path = database_file();
        options.busy_timeout = std::chrono::milliseconds(50);
        options.statement_hook = [other](std::string_view sql) {
            if (sql.starts_with("DELETE FROM recordings_to_remove"))
                sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        };
        {
            auto hooked = db::open_database(options);
            ASSERT_TRUE(hooked.ok());
            auto removed = c.remove(**hooked, ids, category->id);
            ASSERT_TRUE(removed.ok()) << error_message(removed.error());
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(other);
        ASSERT_EQ(takes(), 0);
        for (const auto& [name, bytes] : files) test::write_file(folder / name, bytes);

        ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
        EXPECT_EQ(takes(), 0) << "deleted takes came back";
        EXPECT_EQ(noted(), 0);
        for (const auto& [name, bytes] : files) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    }
}

// A removal that worked leaves nothing noted; one that did not is tried again at the next start, and a
// noted name whose file a take names is never removed.
TEST_F(StartUpRecordings, NotedRemovalsAreForgottenOnceTheFileIsGone)
{
    auto kept = take_with_recording(1);
    auto gone = take_with_recording(2);
    ASSERT_TRUE(db::delete_take(*pool, folder, gone).ok());
    EXPECT_FALSE(std::filesystem::exists(folder / (gone + ".wav")));
    EXPECT_EQ(noted(), 0);

    ASSERT_TRUE(pool->execute("INSERT INTO recordings_to_remove (name) VALUES (?1)", {kept + ".wav"}).ok());
    ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
    EXPECT_TRUE(std::filesystem::exists(folder / (kept + ".wav"))) << "a file in use was removed";
    EXPECT_EQ(noted(), 0);
}

// Recordings under a take's name that no take knows: what the app wrote and a crash cut short comes back
// with the sound up to the cut (the file mended so that it plays and transcribes again); what cannot be
// read as the app's recording stays byte for byte, is named in the log, and no later start removes it.
TEST_F(StartUpRecordings, DamagedRecordingsComeBackWithTheirSoundOrStayAsTheyAre)
{
    auto ten = seconds_of_sound(10);
    auto two = seconds_of_sound(2);
    auto unknown_length = two;
    put_u32(unknown_length, 4, 0xFFFFFFFFu);
    put_u32(unknown_length, 40, 0xFFFFFFFFu);
    // 24-bit and float samples: well-formed WAVs the app never writes and cannot read.
    auto other_format = [](std::uint16_t tag, std::uint16_t bits) {
        auto bytes = seconds_of_sound(1);
        std::uint16_t align = bits / 8;
        bytes[20] = static_cast<char>(tag);
        bytes[32] = static_cast<char>(align);
        bytes[34] = static_cast<char>(bits);
        put_u32(bytes, 28, 16000u * align);
        std::size_t samples = 8000;
        bytes.resize(44 + samples * align, '\x10');
        put_u32(bytes, 40, static_cast<std::uint32_t>(samples * align));
        put_u32(bytes, 4, static_cast<std::uint32_t>(36 + samples * align));
        return bytes;
    };
    auto with_chunk = [](std::size_t chunk_bytes) {
        auto one = seconds_of_sound(1);
        std::string chunk = "LIST" + std::string(4, '\0') + std::string(chunk_bytes, 'x');
        put_u32(chunk, 4, static_cast<std::uint32_t>(chunk_bytes));
        return one.substr(0, 36) + chunk + one.substr(36);
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t recovered_ms;  // 0: kept as it is
    };
    const Case cases[] = {
        {"10 s cut at 6 s", ten.substr(0, 44 + 6 * 32000), 6000},
        {"cut at an odd byte", ten.substr(0, 44 + 3 * 32000 + 1), 3000},
        {"lengths unknown", unknown_length, 2000},
        {"a small extra chunk", with_chunk(65536), 1000},
        {"24-bit", other_format(1, 24), 0},
        {"float", other_format(3, 32), 0},
        {"longer than any recording", std::string(max_recording_bytes + 2, 'R'), 0},
        {"an extra chunk larger than any recording", with_chunk(max_recording_bytes), 0},
        {"the header alone", ten.substr(0, 44), 0},
    };
    put_take("an-older-take", "2024-01-01T00:00:00+00:00");  // the history holds takes: orphans could go
    for (std::size_t i = 0; i < std::size(cases); ++i)
        test::write_file(folder / (take_id(static_cast<int>(i)) + ".wav"), cases[i].bytes);

    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(c.name);
            auto name = take_id(static_cast<int>(i)) + ".wav";
            auto take = db::get_take(*pool, take_id(static_cast<int>(i)));
            if (c.recovered_ms == 0) {
                EXPECT_FALSE(take.ok()) << "a take was made of a file that cannot be read";
                ASSERT_TRUE(std::filesystem::exists(folder / name)) << "a file that cannot be read was removed";
                EXPECT_TRUE(test::read_file(folder / name) == c.bytes) << "a file that cannot be read was changed";
                EXPECT_NE(log_text().find("kept " + (folder / name).string() + " as it is"), std::string::npos);
                continue;
            }
            ASSERT_TRUE(take.ok());
            EXPECT_EQ(take->duration_ms, c.recovered_ms);
            EXPECT_EQ(take->audio_file, std::optional<std::string>(name));
            auto samples = audio::decode_wav(test::read_file(folder / name));
            ASSERT_TRUE(samples.ok()) << "the recovered recording does not read back";
            EXPECT_EQ(static_cast<std::int64_t>(samples->size()), c.recovered_ms * 16);
            auto original = audio::decode_wav(c.bytes.size() > ten.size() ? ten : seconds_of_sound(10));
            for (std::size_t s = 0; s < samples->size(); s += 997) ASSERT_EQ((*samples)[s], (*original)[s]) << s;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_FALSE(entry.path().string().ends_with(".mending")) << entry.path();
}

// Thousands of recordings are stored in batches, each announced; a quit ends the recovery between two
// files, keeps what it stored, and sweeps nothing; the next start recovers the rest.
TEST_F(StartUpRecordings, ManyRecordingsAreRecoveredInBatchesThatAQuitEnds)
{
    put_take("an-older-take", "2024-01-01T00:00:00+00:00");
    auto one = seconds_of_sound(1).substr(0, 44 + 3200);
    put_u32(one, 40, 3200);
    constexpr int files = 1500;
    for (int n = 0; n < files; ++n) test::write_file(folder / (take_id(n) + ".wav"), one);

    auto survey = open_recordings_dir(*pool, database_file());
    ASSERT_TRUE(survey.ok());
    ASSERT_EQ(survey->unclaimed.size(), static_cast<std::size_t>(files));
    std::atomic<bool> stop {false};
    int batches = 0;
    auto stopped = recover_interrupted_recordings(*pool, folder, survey->unclaimed, stop, [&] {
        ++batches;
        stop = true;  // the quit arrives while the first batch is stored
    });
    ASSERT_TRUE(stopped.ok());
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(batches, 1);
    EXPECT_GT(takes(), 1);
    EXPECT_LT(takes(), files / 2) << "the first batch held most of the recordings";
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left += entry.is_regular_file();
    EXPECT_EQ(left, static_cast<std::size_t>(files));

    // The app's way: the window's start-up lists the folder, a worker recovers and announces.
    auto rest = open_recordings_dir(*pool, database_file());
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(rest->unclaimed.size(), static_cast<std::size_t>(files + 1 - takes()));
    start_recordings_tidy(app, *rest);
    ASSERT_TRUE(app.wait_idle(std::chrono::seconds(120)));
    EXPECT_TRUE(end_recordings_tidy(app, std::chrono::milliseconds(0)));
    EXPECT_EQ(takes(), files + 1);
    EXPECT_FALSE(data_changed().empty());
    EXPECT_EQ(data_changed().back(), "history");
}

}  // namespace

// The start-up's one question sorts the folder's recordings the same way whether the folder is about
// as large as the history (matched against the index in one walk) or small beside a long one (looked up
// name by name): in use, let go by their take, interrupted, or of a deleted take.
TEST_F(StartUpRecordings, TheSurveySortsTheFolderAlikeWhateverItsSizeBesideTheHistory)
{
    take_with_recording(1);  // its file is in use
    auto let_go = take_id(2);
    put_take(let_go, "2024-01-01T00:00:00+00:00");
    auto interrupted = take_id(3);
    auto of_deleted = take_id(4);
    for (const auto& id : {let_go, interrupted, of_deleted}) test::write_file(folder / (id + ".wav"), seconds_of_sound(1));
    ASSERT_TRUE(pool->execute("INSERT INTO recordings_to_remove (name) VALUES (?1)", {of_deleted + ".wav"}).ok());
    // Other takes' files that are not in the folder, sorting before and after the folder's.
    for (const char* other : {"00000000-aaaa", "ffffffff-aaaa"})
        put_take(std::string(other) + "-x", "2024-01-01T00:00:00+00:00", std::string(other) + ".wav");

    for (int longer : {0, 200}) {
        SCOPED_TRACE(longer ? "a long history" : "a short history");
        for (int n = 0; n < longer; ++n) put_take(fmt::format("filler-{}", n), "2024-01-01T00:00:00+00:00");
        auto survey = survey_recordings(*pool, folder);
        ASSERT_TRUE(survey.ok());
        EXPECT_EQ(survey->unclaimed, std::vector<std::string> {interrupted + ".wav"});
        EXPECT_EQ(survey->given_up, std::vector<std::string> {let_go + ".wav"});
        EXPECT_TRUE(survey->removals_pending);
    }
}
