// The connection check: a synthetic tone sent through a provider that is not stored.
#include <cmath>
#include <cstring>

#include "ai/provider_commands.h"
#include "speech_fixture.h"

namespace qv {
namespace {

using test::FakeReply;

class CheckProvider : public test::SpeechTest {
protected:
    // Calls the command body directly with a provider description that exists only in the request.
    // The blanks around the model name are part of the input, so a test can see whether they reach
    // the service.
    Result<Reply> check(const std::string& preset, const std::string& base_url, const std::string& key = "sk-check")
    {
        CommandRequest request;
        request.command = "check_provider";
        request.args = {{"input", {{"preset", preset}, {"name", "Try"}, {"baseUrl", base_url}, {"apiKey", key},
                                   {"model", " whisper-1 "}}}};
        return check_provider(app, request);
    }
};

TEST(TestTone, is_half_a_second_of_a_quiet_220_hz_sine)
{
    auto tone = ai::test_tone();
    // Half a second at 16 kHz is 16000 / 2 = 8000 samples.
    ASSERT_EQ(tone.size(), 8000u);
    EXPECT_EQ(tone[0], 0.0f);
    float peak = 0;
    for (float s : tone) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.05f, 1e-4);
    // A quarter of a 220 Hz period is 18.18 samples at 16 kHz.
    EXPECT_NEAR(tone[18], 0.05f, 1e-3);
    // Half a period is 36.36 samples, so sample 36 falls just short of the zero crossing: 0.05 *
    // sin(3.110) is about 0.0016, inside the tolerance of 0.002.
    EXPECT_NEAR(tone[36], 0.0f, 2e-3);
}

TEST_F(CheckProvider, sends_the_tone_as_wav_to_the_trimmed_address_and_counts_no_speech_as_connected)
{
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text": ""})"));
    auto reply = check("whisper-cpp", "  " + fake.base_url() + "/  ");
    ASSERT_TRUE(reply.ok()) << error_message(reply.error());
    EXPECT_EQ(std::get<Json>(*reply), Json("Connected."));

    auto seen = fake.requests().at(0);
    EXPECT_EQ(seen.path, "/v1/audio/transcriptions");
    EXPECT_EQ(seen.header("authorization"), "Bearer sk-check");
    ASSERT_EQ(seen.parts.size(), 3u);
    EXPECT_EQ(seen.parts[0].file_name, "speech.wav");
    EXPECT_EQ(seen.parts[1].content, "whisper-1");
    const std::string& wav = seen.parts[0].content;
    // The canonical WAV header takes 44 bytes, and each 16-bit mono sample takes two more.
    ASSERT_EQ(wav.size(), 44u + 8000u * 2u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    auto tone = ai::test_tone();
    for (std::size_t i : {0u, 18u, 100u, 7999u}) {
        std::int16_t sample;
        // Sample i starts at byte 44 + 2 * i. Copying the bytes out avoids reading a char buffer
        // through an int16_t pointer.
        std::memcpy(&sample, wav.data() + 44 + i * 2, 2);
        // Sample 18 is expected near 1638. A tolerance of one step accepts both rounding and
        // truncation.
        EXPECT_NEAR(sample, tone[i] * 32767.0f, 1.0) << i;
    }
    // A check leaves no trace: no key is stored and no event is sent to the interface.
    EXPECT_TRUE(keys->items().empty());
    EXPECT_TRUE(app.events().empty());
}

TEST_F(CheckProvider, the_built_in_service_gets_ogg_without_polish_or_layout)
{
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text": "hm"})"));
    set_ui_language(Language::Chinese);
    auto reply = check("quorvane", fake.base_url(), "tok");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(std::get<Json>(*reply), Json("连接成功"));
    auto seen = fake.requests().at(0);
    ASSERT_EQ(seen.parts.size(), 5u);
    EXPECT_EQ(seen.parts[0].file_name, "speech.ogg");
    EXPECT_EQ(seen.parts[0].content.substr(0, 4), "OggS");
    // The last two fields are the polish and layout switches, sent as explicit "false" values.
    EXPECT_EQ(seen.parts[3].content, "false");
    EXPECT_EQ(seen.parts[4].content, "false");
}

TEST_F(CheckProvider, a_failed_check_answers_the_error_text)
{
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(401, R"({"error": {"message": "bad key"}})"));
    auto rejected = check("whisper-cpp", fake.base_url());
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(error_message(rejected.error()), "The API key was rejected (401 Unauthorized): bad key");

    // Registering the same path again changes the answer for the next check. The empty key stands
    // for a user who is not signed in.
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::service_error(401, "sign_in_required"));
    auto signed_out = check("quorvane", fake.base_url(), "");
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(error_message(signed_out.error()), "Sign in to use Quorvane's service.");
}

}  // namespace
}  // namespace qv
