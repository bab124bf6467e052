// The world of a speech-service test: a migrated database in a temporary folder, an in-memory
// credential store, the real HTTP client and a fake of the service on 127.0.0.1, wired into a
// FakeApp's state, with the interface in English.
#pragma once

#include <gtest/gtest.h>

#include "ai/mod.h"
#include "db/mod.h"
#include "db/open.h"
#include "db/settings.h"
#include "http.h"
#include "language.h"
#include "service.h"
#include "support/fake_app.h"
#include "support/fake_credentials.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace qv::test {

class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_ui_language(Language::English);
        auto opened = db::open_database(dir / db::database_file_name);
        ASSERT_TRUE(opened.ok()) << error_message(opened.error());
        pool = *opened;
        // Start-up made the built-in record and the default; each test sets up its own.
        ASSERT_TRUE(pool->execute("DELETE FROM providers").ok());
        ASSERT_TRUE(db::update_settings(*pool, [](db::AppSettings& settings) {
                        settings.default_transcription_provider_id.reset();
                        return true;
                    }).ok());
        auto http = HttpClient::create();
        ASSERT_TRUE(http.ok());
        app.state().pool = pool;
        app.state().http_client = *http;
        app.state().credentials = keys;
        app.managed<service::ServiceConfig>().base_url = fake.base_url();
    }
    void TearDown() override { set_ui_language(Language::English); }

    ai::ProviderRecord add_provider(std::string preset, std::string name, std::string key = "")
    {
        ai::ProviderInput input {std::move(preset), std::move(name), fake.base_url(), std::move(key), "m", nullptr};
        auto record = ai::insert_provider(*pool, *keys, input);
        EXPECT_TRUE(record.ok()) << error_message(record.error());
        return *record;
    }
    // What the `api_key` column of a row holds.
    std::string key_column(const std::string& id)
    {
        auto row = pool->fetch_optional("SELECT api_key FROM providers WHERE id = ?1", {id});
        EXPECT_TRUE(row.ok() && row->has_value());
        return *(*row)->text("api_key");
    }
    std::size_t events_named(const std::string& payload)
    {
        std::size_t count = 0;
        for (const auto& event : app.events_named("quorvane://data-changed"))
            if (event.payload == payload) ++count;
        return count;
    }

    TempDir dir;
    std::shared_ptr<db::Pool> pool;
    std::shared_ptr<FakeCredentialStore> keys = std::make_shared<FakeCredentialStore>();
    FakeService fake;
    FakeApp app;
};

}  // namespace qv::test
