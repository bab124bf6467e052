// Recording files: safe names, removals, reads, orphans at start-up, and playback.
#include <sys/resource.h>

#include <csignal>
#include <system_error>

#include "recordings.h"
#include "storage_fixture.h"

using namespace qv;

TEST(RecordingPath, RefusesUnsafeNames)
{
    std::filesystem::path dir = "/data/recordings";
    for (const char* name : {"", "../x.wav", "a/b.wav", "a\\b.wav", "x..wav", "a..b.wav", "..", "/abs.wav"})
        EXPECT_FALSE(recording_path(dir, name).has_value()) << name;
    auto ok = recording_path(dir, "0b7a4f7e-8d7c-4a39-9a4c-3f0c5d0e9b21.wav");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, dir / "0b7a4f7e-8d7c-4a39-9a4c-3f0c5d0e9b21.wav");
    EXPECT_TRUE(recording_path(dir, ".hidden.wav").has_value());
}

class Recordings : public test::StorageTest {};

TEST_F(Recordings, RemovalSkipsRefusedAndMissingNames)
{
    test::write_file(recordings / "a.wav", "a");
    test::write_file(dir / "outside.wav", "o");
    remove_recordings(recordings, {});
    remove_recordings(recordings, {"../outside.wav", "missing.wav", "a.wav"});
    EXPECT_FALSE(std::filesystem::exists(recordings / "a.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside.wav"));
}

TEST_F(Recordings, ReadRefusesUnsafeNamesAsNotFound)
{
    test::write_file(dir / "secret.wav", "s");
    EXPECT_EQ(error_message(read_recording(recordings, "../secret.wav").error()), "that recording not found");
    EXPECT_EQ(error_message(read_recording(recordings, "missing.wav").error()), "that recording not found");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(error_message(read_recording(recordings, "missing.wav").error()), "找不到这段录音");
}

TEST_F(Recordings, OrphansGoAndSubFoldersStay)
{
    put_take("a", "2024-01-01T00:00:00+00:00", "a.wav");
    put_take("b", "2024-01-01T00:00:01+00:00", "b.wav");
    test::write_file(recordings / "c.wav", "c");
    test::write_file(recordings / "notes.txt", "n");
    std::filesystem::create_directories(recordings / "sub");
    std::filesystem::create_directories(recordings / "empty-sub");
    auto removed = remove_orphan_recordings(*pool, recordings);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, 2u);
    for (const char* kept : {"a.wav", "b.wav", "sub", "empty-sub"}) EXPECT_TRUE(std::filesystem::exists(recordings / kept)) << kept;
    for (const char* gone : {"c.wav", "notes.txt"}) EXPECT_FALSE(std::filesystem::exists(recordings / gone)) << gone;
    EXPECT_EQ(*remove_orphan_recordings(*pool, dir / "no-such-folder"), 0u);
}

TEST_F(Recordings, PlaybackAnswersTheFileBytesOrNamesWhatIsMissing)
{
    std::string wav("RIFF\x24\0\0\0WAVEfmt ", 16);
    put_take("with", "2024-01-01T00:00:00+00:00", "with.wav");
    test::write_file(recordings / "with.wav", wav);
    put_take("without", "2024-01-01T00:00:01+00:00");
    put_take("deleted", "2024-01-01T00:00:02+00:00", "deleted.wav");
    std::filesystem::remove(recordings / "deleted.wav");

    auto reply = call("recording_audio", {{"id", "with"}});
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(std::holds_alternative<RawBytes>(*reply));
    EXPECT_EQ(std::get<RawBytes>(*reply).data, wav);
    EXPECT_EQ(failure("recording_audio", {{"id", "nope"}}), "a recording for that take not found");
    EXPECT_EQ(failure("recording_audio", {{"id", "without"}}), "a recording for that take not found");
    EXPECT_EQ(failure("recording_audio", {{"id", "deleted"}}), "that recording not found");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(failure("recording_audio", {{"id", "nope"}}), "找不到这条记录的录音");
}

TEST_F(Recordings, StartUpMakesTheFolderAndLogsTheOrphansItRemoved)
{
    put_take("a", "2024-01-01T00:00:00+00:00", "a.wav");
    auto folder = dir / "data" / "recordings";
    std::filesystem::create_directories(folder);
    test::write_file(folder / "a.wav", "a");
    test::write_file(folder / "b.wav", "b");
    test::write_file(folder / "c.txt", "c");
    auto prepared = prepare_recordings_dir(*pool, database_file());
    ASSERT_TRUE(prepared.ok());
    EXPECT_EQ(*prepared, folder);
    EXPECT_TRUE(std::filesystem::exists(folder / "a.wav"));
    EXPECT_NE(log_text().find("[quorvane_lib][INFO] removed 2 recording(s) with no history entry"), std::string::npos);

    std::filesystem::remove_all(folder);
    std::string before = log_text();
    ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(log_text(), before) << "nothing removed, nothing logged";
}

// A database that was lost and made anew, or that holds no takes, cannot vouch for the files beside it:
// start-up keeps them and says so. Files written since the history began that no take names still go.
TEST_F(Recordings, StartUpKeepsRecordingsThatTheHistoryCannotVouchFor)
{
    auto folder = dir / "data" / "recordings";
    std::filesystem::create_directories(folder);
    auto day_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        test::write_file(folder / name, "RIFF");
        std::filesystem::last_write_time(folder / name, day_ago);
    }
    test::write_file(folder / "fresh.wav", "RIFF");

    ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
    for (const char* kept : {"one.wav", "two.wav", "three.wav", "fresh.wav"})
        EXPECT_TRUE(std::filesystem::exists(folder / kept)) << kept << " went while the history was empty";
    EXPECT_NE(log_text().find("[quorvane_lib][WARN] kept 4 recording(s) with no history entry"), std::string::npos);
    EXPECT_EQ(log_text().find("removed"), std::string::npos);

    // Once the history holds a take, files from before it began stay; a newer file no take names goes.
    put_take("a", "2024-01-01T00:00:00+00:00");
    auto swept = sweep_orphan_recordings(*pool, folder);
    ASSERT_TRUE(swept.ok());
    EXPECT_EQ(swept->removed, 1u);
    EXPECT_EQ(swept->kept, 3u);
    EXPECT_FALSE(std::filesystem::exists(folder / "fresh.wav"));
    EXPECT_TRUE(std::filesystem::exists(folder / "one.wav"));

    // A history without a record of when it began vouches for nothing.
    test::write_file(folder / "fresh.wav", "RIFF");
    ASSERT_TRUE(pool->execute("DELETE FROM _migrations WHERE version = 1").ok());
    EXPECT_EQ(*remove_orphan_recordings(*pool, folder), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder / "fresh.wav"));
}

// A write that fails part-way (a full disk; here a file-size limit that the kernel enforces even for
// root) used to leave a cut-off file in the folder.
TEST_F(Recordings, AFailedWriteLeavesNoPartOfTheFile)
{
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failure = write_recording_file(recordings / "cut.wav", std::string(64 * 1024, 'x'));
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, std::error_code(EFBIG, std::system_category()).message());
    EXPECT_FALSE(std::filesystem::exists(recordings / "cut.wav"));

    EXPECT_FALSE(write_recording_file(recordings / "whole.wav", "RIFF").has_value());
    EXPECT_EQ(test::read_file(recordings / "whole.wav"), "RIFF");
}
