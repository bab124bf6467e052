// Start-up turns the recordings of dictations that ended before their take was stored (a quit, a
// crash, a database that refused the take) into failed takes that can be transcribed again, instead
// of sweeping them away as orphans.
#include "audio/wav.h"
#include "db/settings.h"
#include "db/stored_time.h"
#include "db/takes.h"
#include "recordings.h"
#include "storage_fixture.h"

using namespace qv;

namespace {

class InterruptedRecordings : public test::StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        std::filesystem::create_directories(folder);
    }
    std::string half_second_wav() { return audio::encode_wav(std::vector<float>(8000, 0.25f)); }
    std::vector<db::Take> all_takes()
    {
        auto takes = db::list_takes(*pool, std::nullopt, -1, std::nullopt);
        EXPECT_TRUE(takes.ok());
        return takes.ok() ? *takes : std::vector<db::Take> {};
    }

    std::filesystem::path folder = dir / "data" / "recordings";
};

constexpr const char* lost_id = "0b6f4c36-2f4e-4d3a-9c1e-5a7d8e9f0a1b";

}  // namespace

TEST_F(InterruptedRecordings, AnUnclaimedRecordingBecomesAFailedTakeWithItsAudioAndTime)
{
    struct Case {
        Language language;
        const char* error;
    };
    for (const auto& c : {Case {Language::English, "This dictation was interrupted before its text was saved. "
                                                   "Transcribe it again to get the text."},
                          Case {Language::Chinese, "这次语音输入在文字保存前中断了。重新转写即可取回文字。"}}) {
        ASSERT_TRUE(pool->execute("DELETE FROM takes").ok());
        set_ui_language(c.language);
        auto name = std::string(lost_id) + ".wav";
        test::write_file(folder / name, half_second_wav());
        auto written = std::chrono::file_clock::from_sys(test::fixed_noon);
        std::filesystem::last_write_time(folder / name, written);

        ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
        set_ui_language(Language::English);

        auto takes = all_takes();
        ASSERT_EQ(takes.size(), 1u);
        const auto& take = takes[0];
        EXPECT_EQ(take.id, lost_id);
        EXPECT_EQ(take.status, "error");
        // Stored in the language of the start; shown in that of the moment, as every stored sentence.
        auto stored = pool->fetch_optional("SELECT error FROM takes WHERE id = ?1", {lost_id});
        ASSERT_TRUE(stored.ok() && *stored);
        EXPECT_EQ((*stored)->optional_text("error").value_or(std::nullopt), std::optional<std::string>(c.error));
        EXPECT_EQ(take.error, std::optional<std::string>("This dictation was interrupted before its text was saved. "
                                                         "Transcribe it again to get the text."));
        EXPECT_EQ(take.audio_file, std::optional<std::string>(name));
        EXPECT_EQ(take.duration_ms, 500);
        EXPECT_EQ(take.peaks, audio::waveform_peaks(std::vector<float>(8000, 0.25f)));
        EXPECT_EQ(take.created_at, db::stored_time(test::fixed_noon));
        EXPECT_EQ(test::read_file(folder / name), half_second_wav()) << "the recording stays as it was";
    }
    EXPECT_NE(log_text().find("[quorvane_lib][INFO] recovered 1 recording(s) of interrupted dictations"),
              std::string::npos);
}

// Only a take's own kind of file, whose take does not exist, is an interrupted run's recording; the
// rest is left to the orphan sweep as before.
TEST_F(InterruptedRecordings, OtherFilesAreNotTakenForInterruptedRecordings)
{
    const std::string given_up = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
    put_take(given_up, "2024-01-01T00:00:00+00:00");  // its recording was given up by a retention setting
    test::write_file(folder / (given_up + ".wav"), half_second_wav());
    test::write_file(folder / "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a.wav", "RIFF but not a recording");
    test::write_file(folder / "notes.wav", half_second_wav());
    test::write_file(folder / "2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F6A.wav", half_second_wav());
    test::write_file(dir / "elsewhere.wav", half_second_wav());
    std::filesystem::create_symlink(dir / "elsewhere.wav", folder / "3e4f5a6b-7c8d-4e9f-8a1b-2c3d4e5f6a7b.wav");

    ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
    auto takes = all_takes();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].id, given_up);
    EXPECT_FALSE(takes[0].audio_file.has_value());
    EXPECT_EQ(test::read_file(dir / "elsewhere.wav"), half_second_wav());
}

// While the database refuses the takes, start-up keeps every file: none may be swept as an orphan.
TEST_F(InterruptedRecordings, ARefusedRecoverySweepsNothing)
{
    put_take("a", "2024-01-01T00:00:00+00:00");
    auto name = std::string(lost_id) + ".wav";
    test::write_file(folder / name, half_second_wav());
    const std::string stray = "4f5a6b7c-8d9e-4fa0-8b1c-2d3e4f5a6b7c.wav";  // its take let it go: an orphan
    put_take(stray.substr(0, 36), "2024-01-01T00:00:00+00:00");
    test::write_file(folder / stray, "x");
    ASSERT_TRUE(pool->execute("CREATE TRIGGER refuse_takes BEFORE INSERT ON takes "
                              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                    .ok());

    ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
    EXPECT_TRUE(std::filesystem::exists(folder / name));
    EXPECT_TRUE(std::filesystem::exists(folder / stray));
    EXPECT_NE(log_text().find("could not recover the recordings of interrupted dictations"), std::string::npos);

    ASSERT_TRUE(pool->execute("DROP TRIGGER refuse_takes").ok());
    ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
    EXPECT_EQ(all_takes().size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(folder / name));
    EXPECT_FALSE(std::filesystem::exists(folder / stray));
}

// Where the settings keep no recordings, one left by a crash goes at the next start, and no take
// without text or recording is made of it.
TEST_F(InterruptedRecordings, SettingsThatKeepNoRecordingsLetItGo)
{
    for (auto off : {&db::AppSettings::history_retention, &db::AppSettings::recording_retention}) {
        auto settings = db::default_settings();
        settings.*off = db::RetentionPolicy::Off;
        ASSERT_TRUE(db::store_settings(*pool, settings).ok());
        auto name = std::string(lost_id) + ".wav";
        test::write_file(folder / name, half_second_wav());

        ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
        EXPECT_FALSE(std::filesystem::exists(folder / name));
        EXPECT_TRUE(all_takes().empty());
    }
}
