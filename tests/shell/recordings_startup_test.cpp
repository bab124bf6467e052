// The recordings folder at start in the running app: files of deleted takes that a crash left stay
// gone, a recording a crash cut short comes back with its sound, a file the app cannot read stays as
// it is, and thousands of recordings without takes neither hold back the start nor a quit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.h"
#include "build_config.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Home {
    qv::test::TempDir home;
    fs::path data = home / "data" / qv::build::identifier;
    fs::path database = data / "quorvane.sqlite3";
    fs::path recordings = data / "recordings";
    fs::path log = home / "state" / qv::build::identifier / "Quorvane.log";

    std::unique_ptr<qv::test::Child> start()
    {
        return std::make_unique<qv::test::Child>(
            std::vector<std::string> {QV_APP_BINARY},
            std::map<std::string, std::string> {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                                {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"},
                                                {"XDG_CONFIG_HOME", home / "config"}});
    }
    // One run that makes the database and the folder, ended by a quit.
    void prepare()
    {
        auto app = start();
        ASSERT_TRUE(app->wait_for_line("recordings: ", std::chrono::seconds(120)));
        app->signal(SIGTERM);
        ASSERT_EQ(app->wait(std::chrono::seconds(60)), std::optional<int>(0));
    }
    std::int64_t number(const std::string& sql)
    {
        sqlite3* db = nullptr;
        std::int64_t n = -1;
        if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 30'000);
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
                n = sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return n;
    }
    void run(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 30'000);
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        std::string text = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << text;
    }
};

std::string id_of(int n, int kind)
{
    return fmt::format("{:08x}-{:04x}-4000-8000-000000000000", n, kind);
}

std::string sound(std::size_t samples)
{
    std::vector<float> values(samples);
    for (std::size_t i = 0; i < samples; ++i) values[i] = static_cast<float>((i % 64) / 64.0 - 0.5);
    return qv::audio::encode_wav(values);
}

}  // namespace

// What a kill -9 right after deleting thousands of takes leaves: the rows gone with their files noted
// for removal, the files still there. Beside them, a recording cut at 6 s of 10 and a float WAV.
TEST(RecordingsAtStart, deleted_takes_stay_gone_and_damaged_recordings_are_recovered_or_kept)
{
    Home h;
    ASSERT_NO_FATAL_FAILURE(h.prepare());
    constexpr int deleted = 2000;
    std::string names = "[";
    auto one_second = sound(16000);
    for (int n = 0; n < deleted; ++n) {
        auto name = id_of(n, 1) + ".wav";
        qv::test::write_file(h.recordings / name, one_second);
        names += (n ? ",\"" : "\"") + name + "\"";
    }
    names += "]";
    ASSERT_NO_FATAL_FAILURE(h.run("INSERT INTO recordings_to_remove (name) SELECT value FROM json_each('" + names + "')"));
    auto cut = id_of(1, 2);
    qv::test::write_file(h.recordings / (cut + ".wav"), sound(160000).substr(0, 44 + 6 * 32000));
    auto floats = sound(16000);
    floats[20] = 3;
    floats[34] = 32;
    floats[32] = 4;
    floats[28] = 0x00, floats[29] = static_cast<char>(0xFA), floats[30] = 0x00;  // 64,000 bytes a second
    floats.resize(44 + 4 * 8000, '\x01');
    floats[40] = 0x00, floats[41] = 0x7D, floats[42] = 0x00;  // 32,000 bytes of data
    auto float_name = id_of(2, 2) + ".wav";
    qv::test::write_file(h.recordings / float_name, floats);

    auto app = h.start();
    ASSERT_TRUE(app->wait_for_line("recovered 1 recording(s) of interrupted dictations", std::chrono::seconds(120)))
        << "the cut recording was not recovered";
    app->signal(SIGTERM);
    ASSERT_EQ(app->wait(std::chrono::seconds(60)), std::optional<int>(0));

    EXPECT_EQ(h.number("SELECT COUNT(*) FROM takes"), 1) << "deleted takes came back";
    EXPECT_EQ(h.number("SELECT duration_ms FROM takes WHERE id = '" + cut + "'"), 6000);
    EXPECT_EQ(h.number("SELECT COUNT(*) FROM recordings_to_remove"), 0);
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(h.recordings)) left += entry.path().filename().string().ends_with("-0001-4000-8000-000000000000.wav");
    EXPECT_EQ(left, 0u) << "files of deleted takes are still there";
    EXPECT_EQ(qv::test::read_file(h.recordings / float_name), floats) << "a file the app cannot read was changed";
    EXPECT_NE(qv::test::read_file(h.log).find("kept " + (h.recordings / float_name).string() + " as it is"),
              std::string::npos);
}

// A quit that comes while the app starts with 10,000 recordings without takes (a database restored from
// a backup beside a newer folder) ends it without waiting for their recovery; nothing is lost, and the
// next start recovers the rest.
TEST(RecordingsAtStart, ten_thousand_recordings_do_not_hold_back_a_quit)
{
    Home h;
    ASSERT_NO_FATAL_FAILURE(h.prepare());
    constexpr int files = 10'000;
    auto short_sound = sound(1600);
    for (int n = 0; n < files; ++n) qv::test::write_file(h.recordings / (id_of(n, 3) + ".wav"), short_sound);

    auto app = h.start();
    ASSERT_TRUE(app->wait_for_line("database: ", std::chrono::seconds(120)));
    auto asked = std::chrono::steady_clock::now();
    app->signal(SIGTERM);
    ASSERT_EQ(app->wait(std::chrono::seconds(120)), std::optional<int>(0));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("quit during the recovery of %d recordings: %lld ms\n", files, static_cast<long long>(took.count()));
    EXPECT_LT(h.number("SELECT COUNT(*) FROM takes"), files) << "the quit waited for every recording to be recovered";
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(h.recordings)) left += entry.is_regular_file();
    EXPECT_EQ(left, static_cast<std::size_t>(files)) << "a recording was lost";

    auto again = h.start();
    ASSERT_TRUE(again->wait_for_line("page loaded in the window main", std::chrono::seconds(120)));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (h.number("SELECT COUNT(*) FROM takes") < files && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(h.number("SELECT COUNT(*) FROM takes"), files);
    again->signal(SIGTERM);
    ASSERT_EQ(again->wait(std::chrono::seconds(60)), std::optional<int>(0));
}
