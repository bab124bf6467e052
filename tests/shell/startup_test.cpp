#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "../../bench/process_tree.h"
#include "build_config.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(Startup, logs_in_the_line_format_and_exits_with_the_loop_code)
{
    qv::test::TempDir home;
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"}});
    auto line = app.wait_for_line("database: ");
    ASSERT_TRUE(line) << "the app logged no database line";
    ASSERT_FALSE(app.lines().empty());
    std::regex format(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[a-z_:]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");
    EXPECT_TRUE(std::regex_match(app.lines().front(), format)) << app.lines().front();
    EXPECT_NE(line->find("[quorvane_lib][INFO] database: " + (home / "data" / qv::build::identifier / "quorvane.sqlite3").string()),
              std::string::npos)
        << *line;

    auto log_file = home / "state" / qv::build::identifier / "Quorvane.log";
    EXPECT_NE(qv::test::read_file(log_file).find("database: "), std::string::npos);

    app.signal(SIGTERM);
    auto code = app.wait();
    ASSERT_TRUE(code.has_value()) << "the app did not end after SIGTERM";
    EXPECT_EQ(*code, 0);
}

TEST(Startup, without_a_display_start_up_fails_with_a_message)
{
    qv::test::TempDir home;
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"DISPLAY", ":254"},
                                          {"XDG_STATE_HOME", home / "state"}});
    auto code = app.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
}

namespace {

// Runs `sql` on the file with a connection of the test's own; fails the test on an error.
void run_sql(const fs::path& file, const std::string& sql, int* count = nullptr)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 30'000);
    char* error = nullptr;
    auto read_count = [](void* out, int, char** values, char**) {
        if (out) *static_cast<int*>(out) = values[0] ? std::atoi(values[0]) : -1;
        return 0;
    };
    int rc = sqlite3_exec(db, sql.c_str(), read_count, count, &error);
    std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

}  // namespace

// Users copy and back up the database file by itself (the damaged-database message names it): after a
// session with writes and a normal quit, that file alone holds the whole history, not the log beside it.
TEST(Startup, after_a_quit_the_database_file_alone_holds_the_history)
{
    qv::test::TempDir home;
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"}});
    ASSERT_TRUE(app.wait_for_line("recordings: ")) << "the app did not open its database";
    auto database = home / "data" / qv::build::identifier / "quorvane.sqlite3";
    // Takes written during the session (here by a second connection, as a dictation's would be).
    run_sql(database,
            "INSERT INTO takes (id, output, transcript, created_at) VALUES"
            " ('a', 'one', 'one', '2026-01-01T00:00:00+00:00'),"
            " ('b', 'two', 'two', '2026-01-01T00:00:01+00:00'),"
            " ('c', 'three', 'three', '2026-01-01T00:00:02+00:00')");

    app.signal(SIGTERM);
    auto code = app.wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "the app did not end after SIGTERM";
    EXPECT_EQ(*code, 0);
    // What the app said, for a failure below: how its quit closed the database.
    while (app.read_line(std::chrono::milliseconds(500))) {
    }
    std::string said;
    for (const auto& line : app.lines()) said += line + "\n";
    SCOPED_TRACE("the app's output:\n" + said);

    qv::test::TempDir backup;
    fs::copy_file(database, backup / "quorvane.sqlite3");
    int takes = -1;
    run_sql(backup / "quorvane.sqlite3", "SELECT COUNT(*) FROM takes", &takes);
    EXPECT_EQ(takes, 3);
    int settings = -1;
    run_sql(backup / "quorvane.sqlite3", "SELECT COUNT(*) FROM providers", &settings);
    EXPECT_GE(settings, 1) << "the providers the app wrote at start are missing from the file";
    EXPECT_FALSE(fs::exists(database.string() + "-wal") && fs::file_size(database.string() + "-wal") > 0)
        << "the write-ahead log still holds pages";
}

namespace {

// The web process among the processes below `root`, or -1.
pid_t web_process_below(pid_t root)
{
    for (pid_t pid : qv::bench::process_tree(root)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKitWebProces")) return pid;
    }
    return -1;
}

// The value of `name` in the environment a process started with, or nothing.
std::optional<std::string> environment_value(pid_t pid, const std::string& name)
{
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');)
        if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    return std::nullopt;
}

}  // namespace

// The pages' scripts run with the engine settings chosen for them: without the optimising compiler,
// whose code and compiling took megabytes of the web process for as long as it ran, and with one
// collector marker instead of one per core, whose helpers each kept memory of their own. A choice
// the user made in the environment wins.
TEST(Startup, the_web_process_runs_the_pages_with_the_engine_settings_chosen_for_them)
{
    struct Setting {
        std::string name;
        std::string ours;
        std::string users;
    };
    const Setting settings[] = {{"JSC_useDFGJIT", "false", "true"}, {"JSC_numberOfGCMarkers", "1", "4"}};
    for (bool user_chose : {false, true}) {
        SCOPED_TRACE(user_chose ? "the user's choices" : "nothing chosen");
        qv::test::TempDir home;
        std::map<std::string, std::string> env {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                                {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"},
                                                {"XDG_CONFIG_HOME", home / "config"}};
        if (user_chose)
            for (const auto& setting : settings) env[setting.name] = setting.users;
        qv::test::Child app({QV_APP_BINARY}, env);
        ASSERT_TRUE(app.wait_for_line("page loaded in the window main", std::chrono::seconds(90)))
            << "the main window's page did not load";
        pid_t web = web_process_below(app.pid());
        ASSERT_GT(web, 0) << "no web process below the app";
        for (const auto& setting : settings)
            EXPECT_EQ(environment_value(web, setting.name), user_chose ? setting.users : setting.ours) << setting.name;
        app.signal(SIGTERM);
        EXPECT_TRUE(app.wait(std::chrono::seconds(60)).has_value()) << "the app did not end after SIGTERM";
    }
}

// The web process dies as it starts (the out-of-memory killer, a driver fault): WebKit would end the
// program with it; the program starts again instead, and shows its main window.
TEST(Startup, a_web_process_that_dies_as_it_starts_does_not_end_the_program)
{
    qv::test::TempDir home;
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"}});
    pid_t web = -1;
    ASSERT_TRUE(qv::test::eventually([&] { return (web = web_process_below(app.pid())) > 0; }, std::chrono::seconds(120)))
        << "no web process started";
    ::kill(web, SIGKILL);
    ASSERT_TRUE(app.wait_for_line("the main window shows its page", std::chrono::seconds(120)))
        << "the main window never showed after its web process died";
    EXPECT_EQ(::kill(app.pid(), 0), 0) << "the program ended";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(60)), std::optional<int>(0));
}
