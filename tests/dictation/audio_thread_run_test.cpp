// A run over the real audio thread (with a fake capture device), the real codecs and a real database:
// only the provider's answer and the paste are stood in for.
#include <gtest/gtest.h>

#include "audio/mod.h"
#include "run_harness.h"
#include "support/fake_capture.h"

namespace qv::test {
namespace {

TEST(AudioThreadRun, RecordsTheDeviceAndStoresItsWavWaveformAndLevels)
{
    // Locals are destroyed in reverse order of declaration, so the harness, the audio handle and
    // the level they share are gone before this object's destructor runs.
    AudioThreadEnd thread_end;  // first, so that it waits last
    RunHarness h;
    auto world = std::make_shared<FakeCaptureWorld>();
    thread_end.world = world;
    world->set_devices({fake_mic("builtin")});
    world->set_default("builtin");
    auto audio = audio::start_audio_thread(world->backend());
    ASSERT_TRUE(audio.ok());
    h.app.state().audio_commands = audio->commands;
    h.app.state().input_level = audio->input_level;
    // A default RunServices holds the production functions. Only the five capture entries are
    // copied over the harness's, so the provider's answer and the paste stay scripted.
    RunServices production;
    auto& s = run_services(h.app);
    s.start_capture = production.start_capture;
    s.stop_capture = production.stop_capture;
    s.cancel_capture = production.cancel_capture;
    s.capturing = production.capturing;
    s.input_level = production.input_level;

    ASSERT_TRUE(start_run(h.app).ok());
    // One second of a quiet tone, in blocks of 100 ms.
    std::vector<float> block(1600);
    // Samples that alternate between 0.25 and -0.25 have a peak and an RMS of exactly 0.25, which
    // is the level expected below.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 ? 0.25f : -0.25f);
    // Ten blocks of 1600 samples make 16000 samples, one second at 16 kHz. The duration of 1000 ms
    // and the decoded sample count further down both follow from this.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(world->deliver(block_of(block)));
    h.app.advance(level_interval);
    ASSERT_TRUE(finish_run(h.app).ok());
    // The level loop needs one more tick after the stop to send its closing zero; without it the
    // last level would still be that of the tone.
    h.app.advance(level_interval);

    EXPECT_EQ(h.sequence(), (std::vector<std::string> {"recording", "transcribing", "result", "history", "done"}));
    auto takes = db::list_takes(h.pool(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(takes.ok());
    ASSERT_EQ(takes->size(), 1u);
    const auto& take = takes->front();
    EXPECT_EQ(take.duration_ms, 1000);
    ASSERT_TRUE(take.audio_file.has_value());
    auto wav = read_file(h.app.state().recordings_dir / *take.audio_file);
    auto samples = audio::decode_wav(wav);
    ASSERT_TRUE(samples.ok());
    EXPECT_EQ(samples->size(), 16000u);
    // The peaks are computed again from the decoded file, so the waveform in the database has to
    // match what the WAV holds.
    EXPECT_EQ(take.peaks, std::optional<std::string>(audio::waveform_peaks(*samples)));

    auto levels = h.levels();
    // The size is unsigned: with fewer than two levels the index below would wrap around, so the
    // test has to stop here.
    ASSERT_GE(levels.size(), 2u);
    EXPECT_NEAR(levels[levels.size() - 2], 0.25, 1e-6);
    EXPECT_EQ(levels.back(), 0.0);
    EXPECT_FALSE(audio->input_level->is_capturing());
}

}  // namespace
}  // namespace qv::test

#include "ai/mod.h"
#include "http.h"
#include "support/fake_credentials.h"
#include "support/fake_service.h"

namespace qv::test {
namespace {

// The provider record from the database, its key from the credential store, the request over
// loopback to a provider that answers as the test scripts it.
struct ProviderRig {
    FakeService provider;
    db::ProviderRecord record;

    // The ASSERT macros return from the function, which a constructor does not allow, so the
    // checks here are EXPECTs and do not stop the lines after them.
    explicit ProviderRig(RunHarness& h)
    {
        // The store has to be in place before insert_provider is called with the key.
        h.app.state().credentials = std::make_shared<FakeCredentialStore>();
        auto http = make_http_client();
        EXPECT_TRUE(http.ok());
        h.app.state().http_client = *http;
        auto inserted = ai::insert_provider(h.app.state(), {"local", "Local", provider.base_url(), "key-1", "whisper-1", Json()});
        EXPECT_TRUE(inserted.ok());
        record = *inserted;
        // The id exists only once the record is inserted, so the setting that makes it the default
        // comes after that.
        h.change_settings([&](db::AppSettings& s) { s.default_transcription_provider_id = record.id; });
        RunServices production;
        // Looking up the provider, encoding and sending are the production steps here; the capture
        // stays the harness's, which records 16000 samples of 0.25.
        auto& s = run_services(h.app);
        s.resolve_provider = production.resolve_provider;
        s.encode_for_provider = production.encode_for_provider;
        s.transcribe = production.transcribe;
    }
};

TEST(ProviderRun, SendsTheRecordingToTheDefaultProviderAndPastesItsText)
{
    RunHarness h;
    ProviderRig rig(h);
    // The answer has two spaces before the text and one after it. The paste below must come
    // without them, and its four words are what the usage row counts.
    rig.provider.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text":"  Bonjour tout le monde. "})"));
    ASSERT_TRUE(start_run(h.app).ok());
    ASSERT_TRUE(finish_run(h.app).ok());

    EXPECT_EQ(h.pasted(), std::vector<std::string> {"Bonjour tout le monde."});
    auto requests = rig.provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), std::optional<std::string>("Bearer key-1"));
    ASSERT_NE(requests[0].part("file"), nullptr);
    auto sent = audio::decode_wav(requests[0].part("file")->content);
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent->size(), 16000u);
    // The upload, made from the samples as it went, is the WAV of the recording and the kept file, byte
    // for byte.
    const std::string& upload = requests[0].part("file")->content;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole audio files.
    EXPECT_TRUE(upload == audio::encode_wav(std::vector<float>(16000, 0.25f)));
    auto takes = db::list_takes(h.pool(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(takes.ok());
    ASSERT_EQ(takes->size(), 1u);
    ASSERT_TRUE(takes->front().audio_file.has_value());
    EXPECT_TRUE(read_file(h.app.state().recordings_dir / *takes->front().audio_file) == upload);
    ASSERT_EQ(h.usage().size(), 1u);
    EXPECT_EQ(h.usage()[0].words, 4);
}

TEST(ProviderRun, ProviderRefusalBecomesTheRunsErrorAndAnErrorTake)
{
    RunHarness h;
    ProviderRig rig(h);
    rig.provider.on("POST", "/v1/audio/transcriptions", FakeReply::json(401, R"({"error":{"message":"bad key"}})"));
    ASSERT_TRUE(start_run(h.app).ok());
    auto finished = finish_run(h.app);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(h.status().stage, Stage::Error);
    // The user reads the same error that finish_run returned, so the status message is compared
    // with that error's own text.
    EXPECT_EQ(h.status().message, std::optional<std::string>(error_message(finished.error())));
    ASSERT_EQ(h.takes().size(), 1u);
    EXPECT_EQ(h.takes()[0].status, "error");
    // A refused recording is still kept with its take, while nothing is pasted and no usage row is
    // written.
    EXPECT_TRUE(h.takes()[0].has_audio);
    EXPECT_TRUE(h.pasted().empty());
    EXPECT_TRUE(h.usage().empty());
}

}  // namespace
}  // namespace qv::test
