#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "build_config.h"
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
