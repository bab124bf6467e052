// What a provider says, reaching a real dictation run through the production transcription request
// and a real HTTP server on 127.0.0.1: its error quoting the key and the address's password is masked
// everywhere it lands (the status, the take, the database file, the log file), and its text is pasted
// and stored without control codes, nothing after a NUL lost.
#include <gtest/gtest.h>

#include "desktop/log_capture.h"
#include "http.h"
#include "run_harness.h"
#include "support/fake_service.h"

namespace qv::test {
namespace {

class ProviderWords : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto http = HttpClient::create();
        ASSERT_TRUE(http.ok());
        h.app.state().http_client = *http;
        run_services(h.app).transcribe = RunServices().transcribe;
    }
    void dictate()
    {
        ASSERT_TRUE(start_run(h.app).ok());
        (void)finish_run(h.app);
        h.join();
    }
    std::string database_bytes()
    {
        std::string bytes;
        for (const char* name : {"quorvane.sqlite3", "quorvane.sqlite3-wal"})
            if (std::filesystem::exists(h.dir / name)) bytes += read_file(h.dir / name);
        return bytes;
    }

    LogCapture log;
    FakeService provider;
    RunHarness h;
};

TEST_F(ProviderWords, a_refusal_quoting_the_key_and_the_address_password_is_masked_wherever_it_lands)
{
    const std::string key = "sk-proj-Zq81vB3kLm90";
    const std::string password = "s3cret-Pa55";
    const std::string address = "http://user:" + password + "@" + provider.base_url().substr(std::string("http://").size());
    provider.on("POST", "/v1/audio/transcriptions",
                FakeReply::json(401, R"({"error": {"message": "Incorrect API key provided: )" + key + " for " + address +
                                         R"(", "type": "invalid_request_error"}})"));
    h.script.provider.base_url = address;
    h.script.provider.api_key = key;

    dictate();

    const std::string shown = "The API key was rejected (401 Unauthorized): Incorrect API key provided: •••• for http://user:••••@" +
                              provider.base_url().substr(std::string("http://").size());
    EXPECT_EQ(h.status().stage, Stage::Error);
    EXPECT_EQ(h.status().message, shown);
    auto takes = h.takes();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].error, shown);
    EXPECT_TRUE(log.contains("dictation failed: " + shown));
    for (const auto& secret : {key, password}) {
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
        EXPECT_EQ(database_bytes().find(secret), std::string::npos) << secret;
    }
}

TEST_F(ProviderWords, an_answer_with_control_codes_is_pasted_and_stored_clean_and_whole)
{
    provider.on("POST", "/v1/audio/transcriptions",
                FakeReply::json(200, R"({"text": "first line\r\nsecond \u001b[31mred\u001b[0m\u0007 line\u0000 after the nul"})"));
    h.script.provider.base_url = provider.base_url();

    dictate();

    const std::string clean = "first line\nsecond red line after the nul";
    EXPECT_EQ(h.status().stage, Stage::Done);
    EXPECT_EQ(h.pasted(), std::vector<std::string> {clean});
    auto takes = h.takes();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].output, clean);
}

}  // namespace
}  // namespace qv::test
