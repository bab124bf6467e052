// A database that fails under the page's commands, each time for a real reason SQLite reports (another
// program's lock, a full database, writes refused, a file that cannot be opened, a damaged file): the
// page is told the cause as a sentence in its language, and SQLite's own words go to the log only.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "db/open.h"
#include "storage_fixture.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

class DatabaseErrors;

struct DatabaseErrorCase {
    const char* name;
    // Breaks the database; the command that then fails and its arguments.
    std::function<std::pair<std::string, Json>(DatabaseErrors&)> break_database;
    std::string english;
    std::string chinese;
    std::string sqlite_text;  // SQLite's words, which only the log holds
};

void PrintTo(const DatabaseErrorCase& c, std::ostream* out)
{
    *out << c.name;
}

class DatabaseErrors : public StorageTest, public ::testing::WithParamInterface<DatabaseErrorCase> {
protected:
    void TearDown() override
    {
        held.clear();
        if (other) sqlite3_close(other);
        if (!moved_folder.empty()) std::filesystem::rename(moved_folder, database_file().parent_path());
        set_ui_language(Language::English);
        StorageTest::TearDown();
    }

public:
    using StorageTest::database_file;
    using StorageTest::pool;
    using StorageTest::put_take;

    // Closes the pool and opens the file again with other options: `migrated` through the app's own
    // opening (migrations, repair), else as a bare pool.
    void reopen(const std::function<void(db::PoolOptions&)>& change, bool migrated = true)
    {
        pool->close(std::chrono::seconds(5));
        db::PoolOptions options;
        options.path = database_file();
        change(options);
        auto opened = migrated ? db::open_database(options) : db::Pool::open(options);
        ASSERT_TRUE(opened.ok()) << error_message(opened.error());
        pool = *opened;
        app.state().pool = pool;
    }
    std::int64_t pragma(const std::string& name)
    {
        auto row = pool->fetch_optional("PRAGMA " + name);
        EXPECT_TRUE(row.ok() && row->has_value()) << name;
        return row.ok() && *row ? (*row)->integer(name).value_or(0) : 0;
    }

    sqlite3* other {nullptr};                  // another program's connection
    std::vector<db::PooledConnection> held;    // connections the test keeps busy
    std::filesystem::path moved_folder;        // where the data folder was moved
};

// Another program holds a write transaction past the pool's busy time-out.
std::pair<std::string, Json> lock_by_another_program(DatabaseErrors& t)
{
    t.reopen([](db::PoolOptions& o) { o.busy_timeout = 100ms; });
    EXPECT_EQ(sqlite3_open(t.database_file().c_str(), &t.other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(t.other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    return {"create_folder", {{"parent", nullptr}, {"name", "Work"}}};
}

// The database may grow by no page (one connection, so the limit holds for every statement), and an
// edit needs many more.
std::pair<std::string, Json> fill_the_database(DatabaseErrors& t)
{
    t.put_take("t1", "2024-06-30T12:00:00+00:00", {}, {}, "short text");
    t.reopen([](db::PoolOptions& o) { o.max_connections = 1; });
    t.pragma("max_page_count = " + std::to_string(t.pragma("page_count")));
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "word ";
    return {"edit_take", {{"id", "t1"}, {"text", text}}};
}

// SQLite refuses every write of the connection. (File permissions cannot make the file read-only for
// a test that runs as root, which CI does.)
std::pair<std::string, Json> refuse_writes(DatabaseErrors& t)
{
    t.reopen([](db::PoolOptions& o) { o.max_connections = 1; });
    EXPECT_TRUE(t.pool->execute("PRAGMA query_only = ON").ok());
    return {"create_folder", {{"parent", nullptr}, {"name", "Work"}}};
}

// The data folder is moved away while the app runs: the next connection the pool opens finds no file.
std::pair<std::string, Json> move_the_folder_away(DatabaseErrors& t)
{
    t.reopen([](db::PoolOptions& o) { o.max_connections = 2; });
    for (int i = 0; i < 2; ++i) {
        auto connection = t.pool->acquire();
        EXPECT_TRUE(connection.ok());
        if (connection) t.held.push_back(std::move(*connection));
    }
    // One slot is given back closed, so the command must open a connection of its own.
    t.held.back().discard();
    t.held.pop_back();
    auto folder = t.database_file().parent_path();
    t.moved_folder = folder.string() + ".moved";
    std::filesystem::rename(folder, t.moved_folder);
    return {"list_takes", Json::object()};
}

// The page holding the takes is overwritten, as a failing disk or another program might.
std::pair<std::string, Json> damage_the_takes(DatabaseErrors& t)
{
    for (int i = 0; i < 5; ++i) t.put_take("t" + std::to_string(i), "2024-06-30T12:00:00+00:00", {}, {}, "text");
    auto root = t.pool->fetch_optional("SELECT rootpage FROM sqlite_master WHERE name = 'takes'");
    EXPECT_TRUE(root.ok() && root->has_value());
    auto page = root.ok() && *root ? (*root)->integer("rootpage").value_or(0) : 0;
    auto page_size = t.pragma("page_size");
    // Closing folds the write-ahead log into the file.
    t.pool->close(std::chrono::seconds(5));
    {
        std::fstream file(t.database_file(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((page - 1) * page_size);
        std::string garbage(static_cast<std::size_t>(page_size), '\xa5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        EXPECT_TRUE(file.good());
    }
    t.reopen([](db::PoolOptions&) {}, false);
    return {"list_takes", Json::object()};
}

const DatabaseErrorCase cases[] = {
    {"locked_by_another_program", lock_by_another_program,
     "database error: Another program is using the database, so this could not be done. Try again once it has finished.",
     "数据库出错：其他程序正在使用数据库，这项操作没有完成。请等它结束后重试。", "database is locked"},
    {"full", fill_the_database,
     "database error: The disk is full, so the database could not be written. Free some space and try again.",
     "数据库出错：磁盘已满，无法写入数据库。请腾出空间后重试。", "database or disk is full"},
    {"read_only", refuse_writes,
     "database error: The database is read-only, so nothing could be changed. Check the permissions of Quorvane's "
     "data folder.",
     "数据库出错：数据库是只读的，无法做出更改。请检查言舟数据文件夹的权限。", "attempt to write a readonly database"},
    {"cannot_be_opened", move_the_folder_away,
     "database error: The database file could not be opened. Check that Quorvane's data folder exists and can be "
     "written.",
     "数据库出错：无法打开数据库文件。请确认言舟的数据文件夹存在并且可以写入。", "unable to open database file"},
    {"damaged", damage_the_takes, "database error: The database file is damaged, so this could not be read or saved.",
     "数据库出错：数据库文件已损坏，无法读取或保存。", "database disk image is malformed"},
};

TEST_P(DatabaseErrors, the_page_is_told_the_cause_in_its_language_and_the_log_keeps_sqlites_words)
{
    const auto& c = GetParam();
    auto [command, args] = c.break_database(*this);
    ASSERT_FALSE(HasFailure());
    for (auto [language, expected] : {std::pair {Language::English, c.english}, std::pair {Language::Chinese, c.chinese}}) {
        set_ui_language(language);
        auto reply = call(command, args);
        ASSERT_FALSE(reply.ok()) << command;
        // What the page receives of a failed command.
        EXPECT_EQ(error_to_ipc(std::move(reply).error()), Json(expected));
    }
    set_ui_language(Language::English);
    EXPECT_NE(log_text().find(c.sqlite_text), std::string::npos) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Causes, DatabaseErrors, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
