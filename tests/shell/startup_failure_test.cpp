// A start that fails: what the user is told (a message box in the system's language, the damaged file
// left as it was), and a log folder that cannot be written, which the app runs on without.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "build_config.h"
#include "db/mod.h"
#include "db/open.h"
#include "error.h"
#include "startup_failure.h"
#include "support/eventually.h"
#include "support/language_guard.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_windows.h"

namespace fs = std::filesystem;
using qv::StartupProblem;

namespace {

// The app's environment in `home`, its language the system's: English.
std::map<std::string, std::string> english_home(const qv::test::TempDir& home)
{
    // LC_ALL and LC_MESSAGES outrank LANG in the locale lookup, and gettext puts LANGUAGE before
    // them, so all are set here and none is left to the environment of the test run.
    return {{"HOME", home.path()},          {"XDG_DATA_HOME", home / "data"}, {"XDG_STATE_HOME", home / "state"},
            {"XDG_CACHE_HOME", home / "cache"}, {"LANG", "en_US.UTF-8"},      {"LANGUAGE", ""},
            {"LC_ALL", ""},                 {"LC_MESSAGES", ""}};
}

// Must name the file the app opens when XDG_DATA_HOME is `data` in the same home; a fixture
// written elsewhere would let the app start normally.
fs::path database_in(const qv::test::TempDir& home)
{
    return home / "data" / qv::build::identifier / qv::db::database_file_name;
}

std::string random_bytes(std::size_t count)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(15);
    std::string bytes(count, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
    return bytes;
}

// A real database of the app whose first page (the schema) is overwritten after its 100-byte header.
std::string database_with_a_smashed_schema_page(const fs::path& scratch)
{
    auto path = scratch / "fixture.sqlite3";
    {
        // The pool goes out of scope before the file is read, since pages still in a write-ahead
        // log would be missing from the bytes.
        auto pool = qv::db::open_database(path);
        if (!pool) throw std::runtime_error(qv::error_message(pool.error()));
    }
    auto bytes = qv::test::read_file(path);
    if (bytes.size() < 4096) throw std::runtime_error("the fixture database is smaller than a page");
    // Bytes 0 to 99 keep the file recognisable as SQLite. Byte 100 is the type of the schema's
    // page, for which 0xff is no valid value, so the damage shows only once the schema is read.
    for (std::size_t i = 100; i < 160; ++i) bytes[i] = static_cast<char>(0xff);
    return bytes;
}

}  // namespace

TEST(StartupFailure, the_cause_decides_the_sentence)
{
    qv::test::LanguageGuard language;
    qv::set_ui_language(qv::Language::English);
    // A row holds the two facts the cause is judged by: the SQLite code, absent when the error
    // carries none, and an errno for the folder, 0 when there is none. SQLITE_IOERR with ENOSPC
    // shows the need for both: the code says only that input or output failed, and the errno makes
    // it a full disk.
    struct Row {
        std::optional<int> sqlite_code;
        std::optional<int> folder_errno;
        StartupProblem expected;
        const char* begins;
    } rows[] = {
        {SQLITE_NOTADB, 0, StartupProblem::DamagedDatabase, "Quorvane's database is damaged"},
        {SQLITE_CORRUPT, 0, StartupProblem::DamagedDatabase, "Quorvane's database is damaged"},
        // A damaged file stays the cause even where the folder cannot be written either.
        {SQLITE_CORRUPT, EACCES, StartupProblem::DamagedDatabase, "Quorvane's database is damaged"},
        {SQLITE_FULL, 0, StartupProblem::DiskFull, "The disk that holds Quorvane's data"},
        {SQLITE_IOERR, ENOSPC, StartupProblem::DiskFull, "The disk that holds Quorvane's data"},
        {std::nullopt, EDQUOT, StartupProblem::DiskFull, "The disk that holds Quorvane's data"},
        {SQLITE_CANTOPEN, EACCES, StartupProblem::FolderNotWritable, "Quorvane cannot write to its data folder"},
        {std::nullopt, EROFS, StartupProblem::FolderNotWritable, "Quorvane cannot write to its data folder"},
        {SQLITE_READONLY, 0, StartupProblem::FolderNotWritable, "Quorvane cannot write to its data folder"},
        {std::nullopt, 0, StartupProblem::Other, "Quorvane could not finish starting."},
        {std::nullopt, ENOTDIR, StartupProblem::Other, "Quorvane could not finish starting."},
    };
    fs::path file = "/home/ann/.local/share/com.quorvane.quorvane/quorvane.sqlite3";
    auto error = qv::AppError::db("(code: 26) file is not a database");
    for (const auto& row : rows) {
        // -1 marks an absent value in the trace; neither SQLite's codes nor errno values are
        // negative.
        SCOPED_TRACE(::testing::Message() << "sqlite " << row.sqlite_code.value_or(-1) << ", errno "
                                          << row.folder_errno.value_or(-1));
        auto problem = qv::classify_startup_failure({row.sqlite_code, row.folder_errno});
        EXPECT_EQ(problem, row.expected);
        auto text = qv::startup_failure_text(problem, file, error);
        EXPECT_EQ(text.title, "Quorvane could not start");
        EXPECT_TRUE(text.sentence.starts_with(row.begins)) << text.sentence;
        EXPECT_EQ(text.detail, "Details: database error: (code: 26) file is not a database");
        // Damage concerns one file, so its full path must appear; a full disk or a closed folder
        // concerns the place, so the parent folder is enough. The remaining cause promises no
        // path.
        if (problem == StartupProblem::DamagedDatabase) {
            EXPECT_NE(text.sentence.find(file.string() + ". The file was left untouched."), std::string::npos);
        } else if (problem != StartupProblem::Other) {
            EXPECT_NE(text.sentence.find(file.parent_path().string()), std::string::npos) << text.sentence;
        }
    }

    // The same error is worded again after the switch: the lead-in and the kind of error are
    // translated, while SQLite's own text stays as it came.
    qv::set_ui_language(qv::Language::Chinese);
    auto chinese = qv::startup_failure_text(StartupProblem::DiskFull, file, error);
    EXPECT_EQ(chinese.title, "言舟无法启动");
    EXPECT_TRUE(chinese.sentence.starts_with("存放言舟数据的磁盘（/home/ann/")) << chinese.sentence;
    EXPECT_EQ(chinese.detail, "详细信息：数据库出错：(code: 26) file is not a database");
}

// The low eight bits of an extended SQLite code are its primary code: 779 is 3 * 256 + 11, and 11
// is SQLITE_CORRUPT.
TEST(StartupFailure, sqlite_codes_are_read_from_database_and_migration_errors_only)
{
    EXPECT_EQ(qv::sqlite_code_of(qv::AppError::db("(code: 26) file is not a database")), SQLITE_NOTADB);
    // Extended codes reduce to their primary code.
    EXPECT_EQ(qv::sqlite_code_of(qv::AppError::migrate("while executing migrations: (code: 779) database disk image is "
                                                       "malformed")),
              SQLITE_CORRUPT);
    // Here 13 is the errno EACCES, but in SQLite's numbering it is SQLITE_FULL, so reading it from
    // a plain message would blame a full disk.
    EXPECT_EQ(qv::sqlite_code_of(qv::AppError::message("could not create /x: (code: 13) Permission denied")), std::nullopt);
    // A database error without a code gives nothing, which keeps it apart from every real SQLite
    // code.
    EXPECT_EQ(qv::sqlite_code_of(qv::AppError::db("no column found for name: id")), std::nullopt);
}

TEST(StartupFailure, a_damaged_database_is_shown_in_a_dialog_in_the_system_language_and_left_untouched)
{
    // The fixtures fail at different depths: random bytes have no SQLite header, while the smashed
    // file has one and breaks at its schema. Both must lead to the same box.
    qv::test::TempDir scratch;
    struct Fixture {
        const char* name;
        std::string bytes;
    } fixtures[] = {
        {"random bytes", random_bytes(8192)},
        {"a smashed schema page", database_with_a_smashed_schema_page(scratch.path())},
    };
    qv::test::X11Windows x11;
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        qv::test::TempDir home;
        auto database = database_in(home);
        fs::create_directories(database.parent_path());
        // The file has to be in place before the launch, or the app would find no database to
        // reject.
        qv::test::write_file(database, fixture.bytes);

        qv::test::Child app({QV_APP_BINARY}, english_home(home));
        // The output line carries the whole text of the failure, which the window search by title
        // below cannot check.
        auto shown = app.wait_for_line("start-up failure shown to the user: ");
        ASSERT_TRUE(shown) << "no failure was shown";
        EXPECT_NE(shown->find("start-up failure shown to the user: Quorvane's database is damaged and cannot be opened: "
                              + database.string() + ". The file was left untouched."),
                  std::string::npos)
            << *shown;
        EXPECT_NE(shown->find("Details: database error: (code: "), std::string::npos) << *shown;

        std::optional<qv::test::TopWindow> dialog;
        // The line in the output does not prove that the window is up, and a window can exist
        // before it is mapped, so this waits until it is viewable.
        ASSERT_TRUE(qv::test::eventually([&] {
            dialog = x11.titled("Quorvane could not start");
            return dialog && dialog->viewable;
        }, std::chrono::seconds(30)))
            << "the dialog did not appear";
        // A wait of zero only asks whether the process has ended; no exit code means it is still
        // running.
        EXPECT_FALSE(app.wait(std::chrono::milliseconds(0))) << "the app ended while its dialog was up";

        x11.request_close(dialog->id);
        auto code = app.wait();
        ASSERT_TRUE(code) << "the app did not end after its dialog was closed";
        EXPECT_EQ(*code, 1);
        // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
        EXPECT_TRUE(qv::test::read_file(database) == fixture.bytes) << "the damaged file was changed";
        EXPECT_FALSE(x11.titled("Quorvane could not start"));
    }
}

// A logout or shutdown while the box of a failed start is up: the signal closes it and the process ends
// as after the user's click, the database untouched.
TEST(StartupFailure, a_quit_signal_closes_the_failure_box_and_ends_the_process)
{
    qv::test::X11Windows x11;
    // Each signal gets a new home and a new process, as the first one ends the app.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        qv::test::TempDir home;
        auto database = database_in(home);
        fs::create_directories(database.parent_path());
        auto bytes = random_bytes(8192);
        qv::test::write_file(database, bytes);

        qv::test::Child app({QV_APP_BINARY}, english_home(home));
        ASSERT_TRUE(app.wait_for_line("start-up failure shown to the user: ")) << "no failure was shown";
        // The signal is sent only once the box is viewable; sent earlier, it could end the app
        // before there was a box to close.
        ASSERT_TRUE(qv::test::eventually([&] {
            auto dialog = x11.titled("Quorvane could not start");
            return dialog && dialog->viewable;
        }, std::chrono::seconds(30)))
            << "the dialog did not appear";

        app.signal(sig);
        auto code = app.wait(std::chrono::seconds(60));
        ASSERT_TRUE(code) << "the app did not end on the signal";
        // Still 1, unlike the 0 of a running app that is told to quit: the signal does not turn a
        // failed start into a good one.
        EXPECT_EQ(*code, 1);
        EXPECT_TRUE(qv::test::read_file(database) == bytes) << "the damaged file was changed";
        EXPECT_FALSE(x11.titled("Quorvane could not start"));
    }
}

TEST(StartupFailure, without_a_writable_log_file_the_app_logs_to_standard_output_and_runs_on)
{
    // Each row blocks the log with an entry of the wrong kind, not with permission bits, which
    // would not stop a test run as root.
    struct Row {
        const char* name;
        void (*block)(const fs::path& log_dir);
    } rows[] = {
        {"a file where the log folder belongs",
         [](const fs::path& log_dir) { qv::test::write_file(log_dir, "not a folder"); }},
        {"a folder where the log file belongs",
         [](const fs::path& log_dir) { fs::create_directories(log_dir / "Quorvane.log"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qv::test::TempDir home;
        auto log_dir = home / "state" / qv::build::identifier;
        // Creates only the parent, so that the row itself decides what stands at the log folder's
        // path.
        fs::create_directories(log_dir.parent_path());
        row.block(log_dir);

        qv::test::Child app({QV_APP_BINARY}, english_home(home));
        // Reaching the database line shows that start-up went on past the blocked log.
        ASSERT_TRUE(app.wait_for_line("database: ")) << "the app did not start";
        int warnings = 0;
        for (const auto& line : app.lines())
            if (line.find("[WARN] could not open the log file, logging to standard output only: ") != std::string::npos)
                ++warnings;
        // Exactly one: none would hide the lost log file from the user, and more would repeat the
        // same news.
        EXPECT_EQ(warnings, 1);
        app.signal(SIGTERM);
        auto code = app.wait();
        ASSERT_TRUE(code);
        // A missing log file must not count as a failed start, so the quit ends with 0.
        EXPECT_EQ(*code, 0);
    }
}
