// A dictation run whose provider, a real HTTP server on 127.0.0.1 reached through the production
// transcription request, answers with something hostile: nesting far past any real answer, a body
// without end, a truncated or mistyped answer. The run ends in its error state with the take kept as a
// failed one, as for any failed answer, and nothing is pasted or counted.
#include <gtest/gtest.h>

#include "http.h"
#include "run_harness.h"
#include "support/fake_service.h"

namespace qv::test {
namespace {

struct HostileCase {
    const char* name;
    FakeReply reply;
    std::string message;  // the status message and the take's error
};

std::string nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(HostileAnswer, EndsTheRunAsAnyFailedAnswerDoes)
{
    const std::string deep = nested(100'000);
    const std::string not_json = "The provider returned something that is not JSON: ";
    const HostileCase cases[] = {
        {"100000 nested arrays", FakeReply::json(200, deep), "The provider's answer is nested too deeply to be read."},
        {"deep error body", FakeReply::json(401, R"({"error": )" + deep + "}"),
         "The API key was rejected (401 Unauthorized): " + (R"({"error": )" + deep).substr(0, 300)},
        {"body without end", FakeReply {200, "application/json", std::nullopt, deep, {}, Drop::Never},
         "network error: the answer is larger than 8 MiB and was not read"},
        {"truncated", FakeReply::json(200, R"({"text": "hello)"), not_json + R"({"text": "hello)"},
        {"text of the wrong type", FakeReply::json(200, R"({"text": [["hello"]]})"),
         "The `text` field of the provider's response is not text."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService provider;
        provider.on("POST", "/v1/audio/transcriptions", c.reply);
        RunHarness h;
        auto http = HttpClient::create();
        ASSERT_TRUE(http.ok());
        h.app.state().http_client = *http;
        run_services(h.app).transcribe = RunServices().transcribe;
        h.script.provider.base_url = provider.base_url();

        ASSERT_TRUE(start_run(h.app).ok());
        (void)finish_run(h.app);
        h.join();

        EXPECT_EQ(provider.request_count(), 1u);
        auto status = h.status();
        EXPECT_EQ(status.stage, Stage::Error);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(h.sequence(), (std::vector<std::string> {"recording", "transcribing", "history", "error"}));
        auto takes = h.takes();
        ASSERT_EQ(takes.size(), 1u);
        EXPECT_EQ(takes[0].status, "error");
        EXPECT_TRUE(takes[0].has_audio);
        EXPECT_EQ(takes[0].error, c.message);
        EXPECT_TRUE(h.pasted().empty());
        EXPECT_TRUE(h.usage().empty());
    }
}

}  // namespace
}  // namespace qv::test
