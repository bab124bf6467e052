#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using qv::log::Level;

namespace {

system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s)
{
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

struct LogFixture : ::testing::Test {
    qv::test::TempDir dir;
    system_clock::time_point now = at(2025, 3, 7, 9, 5, 1);
    qv::log::Logger logger;

    qv::log::Config config(std::uintmax_t limit = 2'000'000)
    {
        auto c = qv::log::app_config(dir.path());
        c.to_stdout = false;
        c.rotation_size = limit;
        c.clock = [this] { return now; };
        return c;
    }
    fs::path log_file() const { return dir / "Quorvane.log"; }
};

}  // namespace

TEST(LogFormat, line_has_bracketed_utc_stamp_target_and_level)
{
    EXPECT_EQ(qv::log::format_line(at(2025, 3, 7, 9, 5, 1), "quorvane_lib", Level::Info, "database: /path/to/the/file"),
              "[2025-03-07][09:05:01][quorvane_lib][INFO] database: /path/to/the/file\n");
    EXPECT_EQ(qv::log::format_line(at(1999, 12, 31, 23, 59, 59), "x", Level::Warn, ""), "[1999-12-31][23:59:59][x][WARN] \n");
    EXPECT_EQ(qv::log::rotated_name("Quorvane", at(2025, 3, 7, 9, 5, 1)), "Quorvane_2025-03-07_09-05-01.log");
}

TEST(LogLevels, targets_follow_the_longest_configured_prefix_up_to_a_separator)
{
    auto cfg = qv::log::app_config({});
    struct Row {
        const char* target;
        Level level;
        bool written;
    } rows[] = {
        {"quorvane_lib", Level::Debug, true},
        {"quorvane_lib::shortcuts", Level::Debug, true},
        {"quorvane_lib::x", Level::Debug, true},
        {"quorvane_lib::x", Level::Trace, false},
        {"quorvane_libx", Level::Debug, false},
        {"quorvane_libx", Level::Info, true},
        {"quorvane_lib:", Level::Debug, false},
        {"hyper::client", Level::Debug, false},
        {"hyper::client", Level::Info, true},
        {"xtest", Level::Info, false},
        {"xtest", Level::Warn, true},
        {"xtest::keys", Level::Info, false},
        {"xtest::keys", Level::Error, true},
    };
    for (const auto& row : rows) {
        Level applies = qv::log::level_for(cfg.target_levels, cfg.default_level, row.target);
        EXPECT_EQ(row.level <= applies, row.written) << row.target << " at " << qv::log::level_name(row.level);
    }
}

TEST_F(LogFixture, writes_lines_to_the_file_filtered_by_level)
{
    ASSERT_TRUE(logger.configure(config()).ok());
    logger.write("quorvane_lib::x", Level::Debug, "kept");
    logger.write("quorvane_libx", Level::Debug, "dropped");
    logger.write("xtest", Level::Info, "dropped too");
    logger.write("xtest", Level::Warn, "kept too");
    EXPECT_EQ(qv::test::read_file(log_file()),
              "[2025-03-07][09:05:01][quorvane_lib::x][DEBUG] kept\n[2025-03-07][09:05:01][xtest][WARN] kept too\n");
}

TEST_F(LogFixture, a_full_file_at_start_is_rotated_before_the_first_record)
{
    qv::test::write_file(log_file(), std::string(2'000'000, 'a'));
    ASSERT_TRUE(logger.configure(config()).ok());
    logger.write("quorvane_lib", Level::Info, "first");
    EXPECT_EQ(fs::file_size(dir / "Quorvane_2025-03-07_09-05-01.log"), 2'000'000u);
    EXPECT_EQ(qv::test::read_file(log_file()), "[2025-03-07][09:05:01][quorvane_lib][INFO] first\n");
}

TEST_F(LogFixture, a_smaller_file_at_start_is_appended_to)
{
    qv::test::write_file(log_file(), "old\n");
    ASSERT_TRUE(logger.configure(config()).ok());
    logger.write("quorvane_lib", Level::Info, "new");
    EXPECT_EQ(qv::test::read_file(log_file()), "old\n[2025-03-07][09:05:01][quorvane_lib][INFO] new\n");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string> {"Quorvane.log"});
}

TEST_F(LogFixture, five_rotated_files_are_pruned_to_three_at_start_and_to_two_before_a_rotation)
{
    for (int i = 1; i <= 5; ++i) qv::test::write_file(dir / ("Quorvane_2024-01-0" + std::to_string(i) + "_00-00-00.log"), "x");
    qv::test::write_file(dir / "other.log", "not ours");
    ASSERT_TRUE(logger.configure(config(100)).ok());
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string> {"Quorvane.log", "other.log", "Quorvane_2024-01-03_00-00-00.log",
                                      "Quorvane_2024-01-04_00-00-00.log", "Quorvane_2024-01-05_00-00-00.log"}));

    logger.write("quorvane_lib", Level::Info, std::string(60, 'a'));
    logger.write("quorvane_lib", Level::Info, std::string(60, 'b'));  // would pass 100 bytes: rotates
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string> {"Quorvane.log", "other.log", "Quorvane_2024-01-04_00-00-00.log",
                                      "Quorvane_2024-01-05_00-00-00.log", "Quorvane_2025-03-07_09-05-01.log"}));
}

TEST_F(LogFixture, two_rotations_in_one_second_keep_the_first_as_bak)
{
    ASSERT_TRUE(logger.configure(config(100)).ok());
    logger.write("quorvane_lib", Level::Info, std::string(70, '1'));
    logger.write("quorvane_lib", Level::Info, std::string(70, '2'));
    logger.write("quorvane_lib", Level::Info, std::string(70, '3'));
    auto rotated = dir / "Quorvane_2025-03-07_09-05-01.log";
    EXPECT_NE(qv::test::read_file(rotated.string() + ".bak").find(std::string(70, '1')), std::string::npos);
    EXPECT_NE(qv::test::read_file(rotated).find(std::string(70, '2')), std::string::npos);
    EXPECT_NE(qv::test::read_file(log_file()).find(std::string(70, '3')), std::string::npos);
}

TEST_F(LogFixture, an_empty_file_takes_one_oversized_record)
{
    ASSERT_TRUE(logger.configure(config(100)).ok());
    logger.write("quorvane_lib", Level::Info, std::string(500, 'z'));
    EXPECT_GT(fs::file_size(log_file()), 500u);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string> {"Quorvane.log"});
    // The next record cannot fit beside it and starts a new file.
    logger.write("quorvane_lib", Level::Info, "next");
    EXPECT_EQ(qv::test::read_file(log_file()), "[2025-03-07][09:05:01][quorvane_lib][INFO] next\n");
}

TEST_F(LogFixture, a_record_that_exactly_reaches_the_limit_does_not_rotate)
{
    ASSERT_TRUE(logger.configure(config(2 * 50)).ok());
    std::string prefix = "[2025-03-07][09:05:01][quorvane_lib][INFO] ";
    std::string msg(50 - prefix.size() - 1, 'm');  // one line is exactly 50 bytes
    logger.write("quorvane_lib", Level::Info, msg);
    logger.write("quorvane_lib", Level::Info, msg);
    EXPECT_EQ(fs::file_size(log_file()), 100u);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string> {"Quorvane.log"});
}
