// Recording files: safe names, removals, reads, orphans at start-up, and playback.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>

#include <csignal>
#include <system_error>

#include "recordings.h"
#include "storage_fixture.h"

using namespace qv;

namespace {

// A name the app gives a recording, told apart by one hex digit.
std::string rec(char digit)
{
    std::string id = "00000000-0000-4000-8000-00000000000";
    return id + digit + ".wav";
}

}  // namespace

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

TEST(RecordingName, OnlyTheNamesTheAppGivesAreRecordings)
{
    EXPECT_TRUE(is_recording_name("0b7a4f7e-8d7c-4a39-9a4c-3f0c5d0e9b21.wav"));
    for (const char* name : {"", "a.wav", "notes.txt", "0b7a4f7e-8d7c-4a39-9a4c-3f0c5d0e9b21.WAV",
                             "0B7A4F7E-8D7C-4A39-9A4C-3F0C5D0E9B21.wav", "0b7a4f7e-8d7c-4a39-9a4c-3f0c5d0e9b21.wav.txt",
                             "0b7a4f7e-8d7c-4a39-9a4c-3f0c5d0e9b2.wav", "0b7a4f7e_8d7c-4a39-9a4c-3f0c5d0e9b21.wav",
                             "0b7a4f7e-8d7c-4a39-9a4c-3f0c5d0e9b2g.wav", ".0b7a4f7e-8d7c-4a39-9a4c-3f0c5d0e9b2.wav"})
        EXPECT_FALSE(is_recording_name(name)) << name;
}

TEST_F(Recordings, RemovalTakesOnlyRegularFilesInTheFolder)
{
    test::write_file(recordings / rec('a'), "a");
    test::write_file(dir / rec('b'), "o");
    test::write_file(dir / "photo.jpg", "p");
    std::filesystem::create_symlink(dir / "photo.jpg", recordings / rec('c'));
    std::filesystem::create_directories(recordings / rec('d'));
    remove_recordings(recordings, {});
    remove_recordings(recordings, {"../" + rec('b'), rec('e'), rec('a'), rec('c'), rec('d')});
    EXPECT_FALSE(std::filesystem::exists(recordings / rec('a')));
    EXPECT_TRUE(std::filesystem::exists(dir / rec('b')));
    EXPECT_TRUE(std::filesystem::is_symlink(recordings / rec('c'))) << "a link in the folder is not ours to remove";
    EXPECT_EQ(test::read_file(dir / "photo.jpg"), "p");
    EXPECT_TRUE(std::filesystem::is_directory(recordings / rec('d')));
}

TEST_F(Recordings, ReadRefusesUnsafeNamesAsNotFound)
{
    test::write_file(dir / "secret.wav", "s");
    EXPECT_EQ(error_message(read_recording(recordings, "../secret.wav").error()), "that recording not found");
    EXPECT_EQ(error_message(read_recording(recordings, "missing.wav").error()), "that recording not found");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(error_message(read_recording(recordings, "missing.wav").error()), "找不到这段录音");
}

// The sweep deletes, so it may only ever take a regular file under a name the app gives recordings:
// the user's own files, sub-folders and links stay, in the real folder and in one it links to.
TEST_F(Recordings, OrphansGoAndEverythingElseStays)
{
    struct Layout {
        const char* name;
        bool linked;  // the recordings folder is a link to a folder of the user's
    } layouts[] = {{"a folder of its own", false}, {"a link to the user's folder", true}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        auto place = dir / (layout.linked ? "link" : "plain");
        auto real = layout.linked ? place / "users-folder" : place / "recordings";
        auto folder = place / "recordings";
        std::filesystem::create_directories(real);
        if (layout.linked) std::filesystem::create_directory_symlink(real, folder);
        test::write_file(place / "elsewhere.txt", "e");
        ASSERT_TRUE(pool->execute("DELETE FROM takes").ok());
        put_take("a", "2024-01-01T00:00:00+00:00");
        ASSERT_TRUE(pool->execute("UPDATE takes SET audio_file = ?1", {rec('a')}).ok());
        put_take(rec('c').substr(0, 36), "2024-01-01T00:00:00+00:00");  // it let its recording go
        test::write_file(real / rec('a'), "RIFF");
        test::write_file(real / rec('c'), "c");
        for (const char* foreign : {"notes.txt", "photo.jpg", "README.txt", "take.wav"}) test::write_file(real / foreign, "x");
        std::filesystem::create_directories(real / "sub");
        test::write_file(real / "sub" / rec('d'), "d");
        std::filesystem::create_directories(real / rec('e'));
        std::filesystem::create_symlink(place / "elsewhere.txt", real / rec('f'));
        std::filesystem::create_symlink(place / "missing", real / rec('9'));

        auto removed = remove_orphan_recordings(*pool, folder);
        ASSERT_TRUE(removed.ok());
        EXPECT_EQ(*removed, 1u);
        EXPECT_FALSE(std::filesystem::exists(real / rec('c')));
        for (const auto& kept : {rec('a'), std::string("notes.txt"), std::string("photo.jpg"), std::string("README.txt"),
                                 std::string("take.wav"), "sub/" + rec('d'), rec('e')})
            EXPECT_TRUE(std::filesystem::exists(real / kept)) << kept;
        EXPECT_TRUE(std::filesystem::is_symlink(real / rec('f')));
        EXPECT_TRUE(std::filesystem::is_symlink(real / rec('9')));
        EXPECT_EQ(test::read_file(place / "elsewhere.txt"), "e");
        if (layout.linked) {
            EXPECT_TRUE(std::filesystem::is_symlink(folder));
        }
    }
    EXPECT_EQ(*remove_orphan_recordings(*pool, dir / "no-such-folder"), 0u);
}

// The start-up asks the database about the folder's own recordings alone: a file is known as some take's
// audio file (whichever take), or, asked so, as the file of the take whose id it starts with.
TEST_F(Recordings, OnlyTheFolderFilesAreLookedUpAmongTheTakes)
{
    const std::string id_b = "00000000-0000-4000-8000-00000000000b";
    put_take("a", "2024-01-01T00:00:00+00:00", rec('a'));
    put_take(id_b, "2024-01-01T00:00:00+00:00");  // its recording was let go
    put_take("c", "2024-01-01T00:00:00+00:00", rec('7'));  // another take's file name for its own
    for (char digit : {'b', 'c'}) test::write_file(recordings / rec(digit), "RIFF");
    test::write_file(recordings / "notes.txt", "x");
    // Under a recording's name but not the app's: a link (to an unknown recording) and a folder.
    std::filesystem::create_symlink(recordings / rec('c'), recordings / rec('d'));
    std::filesystem::create_directory(recordings / rec('e'));
    auto sorted = [](Result<std::vector<std::string>> names) {
        EXPECT_TRUE(names.ok());
        auto list = names.ok() ? *names : std::vector<std::string> {};
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(sorted(recordings_no_take_knows(*pool, recordings, db::ClaimById::No)), (std::vector<std::string> {rec('b'), rec('c')}));
    EXPECT_EQ(sorted(recordings_no_take_knows(*pool, recordings, db::ClaimById::Yes)), (std::vector<std::string> {rec('c')}));
    EXPECT_TRUE(sorted(recordings_no_take_knows(*pool, dir / "no-such-folder", db::ClaimById::Yes)).empty());

    // Each file is one look-up in an index, never a read of every take.
    for (const char* check : {"SELECT 1 FROM takes WHERE audio_file = ?1", "SELECT 1 FROM takes WHERE id = ?1"}) {
        SCOPED_TRACE(check);
        auto plan = pool->fetch_all(std::string("EXPLAIN QUERY PLAN ") + check, {rec('a')});
        ASSERT_TRUE(plan.ok() && !plan->empty());
        auto detail = *plan->front().text("detail");
        EXPECT_TRUE(detail.starts_with("SEARCH takes USING")) << detail;
    }
}

TEST_F(Recordings, PlaybackAnswersTheFileBytesOrNamesWhatIsMissing)
{
    std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(28, '\0');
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
    put_take("a", "2024-01-01T00:00:00+00:00", rec('a'));
    for (char given_up : {'b', 'c'}) put_take(rec(given_up).substr(0, 36), "2024-01-01T00:00:00+00:00");
    auto folder = dir / "data" / "recordings";
    std::filesystem::create_directories(folder);
    test::write_file(folder / rec('a'), "a");
    test::write_file(folder / rec('b'), "b");
    test::write_file(folder / rec('c'), "c");
    test::write_file(folder / "c.txt", "c");
    auto prepared = prepare_recordings_dir(*pool, database_file());
    ASSERT_TRUE(prepared.ok());
    EXPECT_EQ(*prepared, folder);
    EXPECT_TRUE(std::filesystem::exists(folder / rec('a')));
    EXPECT_TRUE(std::filesystem::exists(folder / "c.txt"));
    EXPECT_NE(log_text().find("[quorvane_lib][INFO] removed 2 recording(s) with no history entry"), std::string::npos);

    std::filesystem::remove_all(folder);
    std::string before = log_text();
    ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(log_text(), before) << "nothing removed, nothing logged";
}

// A database that was lost and made anew cannot vouch for the files beside it: files from before the
// history began stay, even where a take of theirs let its recording go, and start-up says so. Files
// written since go.
TEST_F(Recordings, StartUpKeepsRecordingsThatTheHistoryCannotVouchFor)
{
    auto folder = dir / "data" / "recordings";
    std::filesystem::create_directories(folder);
    auto day_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (char digit : {'1', '2', '3', 'f'}) {
        put_take(rec(digit).substr(0, 36), "2024-01-01T00:00:00+00:00");
        test::write_file(folder / rec(digit), "RIFF");
        if (digit != 'f') std::filesystem::last_write_time(folder / rec(digit), day_ago);
    }

    ASSERT_TRUE(prepare_recordings_dir(*pool, database_file()).ok());
    for (char kept : {'1', '2', '3'}) EXPECT_TRUE(std::filesystem::exists(folder / rec(kept))) << kept;
    EXPECT_FALSE(std::filesystem::exists(folder / rec('f')));
    EXPECT_NE(log_text().find("[quorvane_lib][WARN] kept 3 recording(s) with no history entry"), std::string::npos);
    EXPECT_NE(log_text().find("[quorvane_lib][INFO] removed 1 recording(s) with no history entry"), std::string::npos);

    // A history without a record of when it began vouches for nothing.
    test::write_file(folder / rec('f'), "RIFF");
    ASSERT_TRUE(pool->execute("DELETE FROM _migrations WHERE version = 1").ok());
    auto swept = sweep_orphan_recordings(*pool, folder);
    ASSERT_TRUE(swept.ok());
    EXPECT_EQ(swept->removed, 0u);
    EXPECT_EQ(swept->kept, 4u);
    EXPECT_TRUE(std::filesystem::exists(folder / rec('f')));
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

// What lies in a recording's place is not trusted: a FIFO must not hold the reading thread, a huge
// sparse file must not be read into memory, a folder must not surface a library's text.
TEST_F(Recordings, OnlyARegularFileOfARecordingsSizeIsRead)
{
    auto wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(28, '\0');
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* english;  // nullptr: the bytes are answered
        const char* chinese;
    } rows[] = {
        {"a recording", [&](const auto& p) { test::write_file(p, wav); }, nullptr, nullptr},
        {"a recording of the longest run",
         [&](const auto& p) { test::write_file(p, wav + std::string(16'000 * 2 * 295, '\1')); }, nullptr, nullptr},
        {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "The recording's file is not an audio file, so it was not read.", "这段录音的文件不是音频文件，没有读取。"},
        {"a folder", [](const auto& p) { std::filesystem::create_directories(p); },
         "The recording's file is not an audio file, so it was not read.", "这段录音的文件不是音频文件，没有读取。"},
        {"a 2 GB sparse file",
         [](const auto& p) {
             test::write_file(p, "RIFF");
             std::filesystem::resize_file(p, 2ull << 30);
         },
         "The recording's file is larger than any recording can be, so it was not read.",
         "这段录音的文件比任何录音都大，没有读取。"},
        {"a cut-off header", [](const auto& p) { test::write_file(p, "RIFF"); },
         "The recording's file is damaged: it is too short to hold a recording.",
         "这段录音的文件已损坏：太短，装不下一段录音。"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto id = "t" + std::to_string(++n);
        auto name = rec(static_cast<char>('0' + n));
        put_take(id, "2024-01-01T00:00:0" + std::to_string(n) + "+00:00");
        ASSERT_TRUE(pool->execute("UPDATE takes SET audio_file = ?1 WHERE id = ?2", {name, id}).ok());
        row.make(recordings / name);

        set_ui_language(Language::English);
        auto reading = std::async(std::launch::async, [&] { return read_recording(recordings, name); });
        if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Let a reader stuck on the FIFO go before failing.
            int fd = ::open((recordings / name).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            FAIL() << "reading the recording did not return";
        }
        auto read = reading.get();
        if (!row.english) {
            ASSERT_TRUE(read.ok()) << error_message(read.error());
            EXPECT_EQ(read->size(), std::filesystem::file_size(recordings / name));
            continue;
        }
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(error_message(read.error()), row.english);
        EXPECT_EQ(failure("recording_audio", {{"id", id}}), row.english);
        set_ui_language(Language::Chinese);
        EXPECT_EQ(failure("recording_audio", {{"id", id}}), row.chinese);
    }
}
