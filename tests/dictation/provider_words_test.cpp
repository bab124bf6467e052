// What a provider says, reaching a real dictation run through the production transcription request
// and a real HTTP server on 127.0.0.1: its error quoting the key and the address's password is masked
// everywhere it lands (the status, the take, the database file, the log file), and its text is pasted
// and stored without control codes, nothing after a NUL lost.
#include <gtest/gtest.h>

#include "desktop/log_capture.h"
#include "db/takes.h"
#include "http.h"
#include "run_harness.h"
#include "support/fake_service.h"

namespace qv::test {
namespace {

class ProviderWords : public ::testing::Test {
protected:
    void SetUp() override { use_the_real_request(h); }
    static void use_the_real_request(RunHarness& harness)
    {
        auto http = HttpClient::create();
        ASSERT_TRUE(http.ok());
        harness.app.state().http_client = *http;
        run_services(harness.app).transcribe = RunServices().transcribe;
    }
    static void dictate(RunHarness& harness)
    {
        ASSERT_TRUE(start_run(harness.app).ok());
        (void)finish_run(harness.app);
        harness.join();
    }
    void dictate() { dictate(h); }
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

// A refusal whose message runs to millions of characters: the status, the take and History show the
// sentence with the first 300 characters of the provider's words, cut where a character ends and
// marked; the log keeps a longer excerpt, bounded too. Secrets and control codes go before the cut.
TEST_F(ProviderWords, a_refusal_of_millions_of_characters_is_shown_and_stored_as_a_marked_excerpt)
{
    const std::string key = "sk-proj-Zq81vB3kLm90";
    const std::string sentence = "The API key was rejected (401 Unauthorized): ";
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string out;
        out.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string message;  // as the JSON text carries it
        std::string shown;    // the provider's words as the user sees them
    };
    const Case cases[] = {
        {"three million letters", std::string(3'000'000, 'x'), std::string(300, 'x') + "…"},
        {"a quarter million Chinese characters", repeat("错", 250'000), repeat("错", 300) + "…"},
        {"the key quoted across the cut", std::string(290, 'a') + key + std::string(2'900'000, 'b'),
         std::string(290, 'a') + "••••" + std::string(6, 'b') + "…"},
        {"a letter with its accent across the cut", std::string(299, 'a') + "e\\u0301" + std::string(1'000'000, 'c'),
         std::string(299, 'a') + "…"},
        {"a flag across the cut", std::string(299, 'a') + "\\ud83c\\udde9\\ud83c\\uddea" + std::string(1'000'000, 'c'),
         std::string(299, 'a') + "…"},
        {"colour codes before the words", repeat("\\u001b[31m", 100'000) + "words" + std::string(1'000'000, 'd'),
         "words" + std::string(295, 'd') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.on("POST", "/v1/audio/transcriptions",
                    FakeReply::json(401, R"({"error": {"message": ")" + c.message +
                                             R"(", "type": "invalid_request_error"}})"));
        RunHarness run;
        use_the_real_request(run);
        run.script.provider.base_url = provider.base_url();
        run.script.provider.api_key = key;
        auto logged_before = log.text().size();

        dictate(run);

        EXPECT_EQ(run.status().stage, Stage::Error);
        EXPECT_EQ(run.status().message, sentence + c.shown);
        auto takes = run.takes();
        ASSERT_EQ(takes.size(), 1u);
        EXPECT_EQ(takes[0].error, sentence + c.shown);
        auto listed = db::list_takes(run.pool(), std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(listed.ok());
        EXPECT_LT(db::takes_to_json(*listed).size(), 4000u) << "History lists the provider's words whole";

        auto logged = log.text().substr(logged_before);
        EXPECT_LT(logged.size(), 20'000u) << "the log keeps the provider's words whole";
        auto answered = logged.find("the provider answered 401 Unauthorized: ");
        ASSERT_NE(answered, std::string::npos);
        auto line = logged.substr(answered, logged.find('\n', answered) - answered);
        EXPECT_GT(line.size(), sentence.size() + c.shown.size()) << "the log keeps no more than the take";
        EXPECT_TRUE(line.ends_with("…"));
        EXPECT_EQ(logged.find(key), std::string::npos);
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
