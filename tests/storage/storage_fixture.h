// A real database in a temp folder with its recordings folder, a FakeApp holding both, the storage
// commands, and the log captured to a file of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "commands.h"
#include "db/mod.h"
#include "db/open.h"
#include "language.h"
#include "log.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace qv::test {

// The instant that tests dating takes count back from: 30 June 2024, 12:00 UTC.
inline const std::chrono::system_clock::time_point fixed_noon = std::chrono::time_point_cast<
    std::chrono::system_clock::duration>(std::chrono::sys_days {std::chrono::year {2024} / 6 / 30} + std::chrono::hours {12});

// SetUp builds everything afresh for each test; command bodies then reach the database through the
// app's state, while the helpers read the same pool, events and log to check the outcome.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto config = log::app_config(dir / "logs");
        config.to_stdout = false;
        // The logger is shared by the whole process, so it is pointed at this test's folder before
        // the database is opened and can log anything.
        ASSERT_TRUE(log::Logger::global().configure(config).ok());
        auto opened = db::open_database(database_file());
        ASSERT_TRUE(opened.ok()) << error_message(opened.error());
        pool = *opened;
        recordings = dir / "recordings";
        std::filesystem::create_directories(recordings);
        // The fixture and the app's state both hold the pool, so a test that wants the file closed
        // must reset both.
        app.state().pool = pool;
        app.state().recordings_dir = recordings;
        register_storage_commands(table);
        // The language is also process-wide; a test that switched it to Chinese would otherwise
        // pass it on to the next.
        set_ui_language(Language::English);
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the shared logger gets a new config while the
        // test's folder still exists.
        log::Config quiet;
        quiet.to_stdout = false;
        (void)log::Logger::global().configure(quiet);
    }

    std::filesystem::path database_file() const { return dir / "data" / "quorvane.sqlite3"; }

    // Runs a command body as the dispatcher would; the error comes back as its display text.
    Result<Reply> call(std::string_view name, Json args = Json::object())
    {
        const auto* entry = table.find(name);
        EXPECT_TRUE(entry && entry->body) << name;
        CommandRequest request;
        request.command = std::string(name);
        request.window_label = "main";
        request.args = std::move(args);
        return entry->body(app, request);
    }
    // A reply may carry JSON as text or as a value, and both come back parsed. A failed command is
    // recorded as a test failure and gives null, so the caller carries on.
    Json json(std::string_view name, Json args = Json::object())
    {
        auto reply = call(name, std::move(args));
        EXPECT_TRUE(reply.ok()) << name << ": " << (reply.ok() ? "" : error_message(reply.error()));
        if (!reply.ok()) return Json();
        if (auto* text = std::get_if<JsonText>(&*reply)) return Json::parse(text->text);
        if (!std::holds_alternative<Json>(*reply)) return Json();
        return std::get<Json>(*reply);
    }
    // An unexpected success is recorded as a test failure and gives an empty string.
    std::string failure(std::string_view name, Json args = Json::object())
    {
        auto reply = call(name, std::move(args));
        EXPECT_FALSE(reply.ok()) << name;
        return reply.ok() ? "" : error_message(reply.error());
    }
    // Collects the payloads since the start of the test, so a test running several commands sees
    // the events of them all.
    std::vector<std::string> data_changed()
    {
        std::vector<std::string> out;
        for (const auto& e : app.events_named("quorvane://data-changed")) out.push_back(e.payload.get<std::string>());
        return out;
    }
    std::string log_text()
    {
        // Without the flush, lines still held by the logger could be missing from the file.
        log::Logger::global().flush();
        return read_file(dir / "logs" / "Quorvane.log");
    }
    // A take row written directly, with the time and recording given.
    void put_take(const std::string& id, const std::string& created_at, std::optional<std::string> audio_file = {},
                  std::optional<std::string> folder = {}, const std::string& output = "", const std::string& status = "ok")
    {
        // ?3 fills both transcript and output, so the two texts start equal; an absent folder or
        // recording is passed on as an empty optional.
        ASSERT_TRUE(pool->execute("INSERT INTO takes (id, folder_id, transcript, output, status, audio_file, created_at) "
                                  "VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6)",
                                  {id, folder, output, status, audio_file, created_at})
                        .ok());
        // Four bytes are enough where only the presence of the file matters.
        if (audio_file) write_file(recordings / *audio_file, "RIFF");
    }
    // The query must return a row and name its integer column n; neither is checked.
    std::int64_t count(const std::string& sql)
    {
        return *(*pool->fetch_optional(sql))->integer("n");
    }

    // Declared first and so destroyed last, after the app and the pool that use files inside it.
    TempDir dir;
    std::shared_ptr<db::Pool> pool;
    std::filesystem::path recordings;
    FakeApp app;
    CommandTable table;
};

}  // namespace qv::test
