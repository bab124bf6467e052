// Re-transcription of a stored take: the row rewritten with the new text and a usage row on the take's
// own day, or the new failure recorded on the take.
#include <gtest/gtest.h>

#include "db/takes.h"
#include "run_harness.h"

namespace qv::test {
namespace {

// 24,000 samples: 1.5 s at 16 kHz.
std::vector<float> samples()
{
    // The ramp repeats every 100 samples and runs from 0 to 99 / 200 = 0.495, inside the -1 to 1
    // range of float audio. The 200.0f makes the division a float one; with a plain 200 every
    // sample would be 0.
    std::vector<float> out(24000);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i % 100) / 200.0f;
    return out;
}

// A harness whose database holds one failed take. The id and created_at given at the insert are
// kept, so a test can find the row again and compare its time with that of the usage row.
struct Fixture {
    RunHarness h;
    std::string id;
    std::string created_at;

    // An error take of 24,000 samples (1.5 s) with its recording.
    explicit Fixture(bool with_audio = true)
    {
        db::NewTake take;
        take.status = "error";
        take.error = "network error: timed out";
        // The samples last 24,000 / 16 = 1500 ms, so 1499 here, like the made-up peaks, tells an
        // untouched row from a rewritten one.
        take.duration_ms = 1499;
        take.peaks = "1 2 3";
        if (with_audio) take.audio = audio::encode_wav(samples());
        auto stored = db::insert_take(h.pool(), h.app.state().recordings_dir, take);
        EXPECT_TRUE(stored.ok());
        id = stored->id;
        created_at = stored->created_at;
    }

    // Reads the database afresh on each call, so a call before an action and one after it show
    // what the action changed. A failed read fails the test and gives an empty take.
    db::Take row()
    {
        auto take = db::get_take(h.pool(), id);
        EXPECT_TRUE(take.ok());
        return take.ok() ? *take : db::Take {};
    }

    // Queries the table directly because the harness's usage() leaves created_at out. The query
    // sets no order, which is enough while the tests expect a single row.
    std::vector<std::string> usage_times()
    {
        std::vector<std::string> out;
        auto rows = h.pool().fetch_all("SELECT created_at FROM usage");
        if (rows)
            for (const auto& r : *rows) out.push_back(r.text("created_at").value_or(""));
        return out;
    }
};

TEST(Retranscribe, RewritesTheTakeAndCountsUsageOnItsOwnDay)
{
    Fixture f;
    // The two texts differ in length so the counts can be told apart: usage counts the 3 words of
    // the first, the take's word_count the 2 words of the second.
    f.h.script.transcription = {"hello there again", "Hello there."};
    auto answer = retranscribe_take(f.h.app, f.id);
    ASSERT_TRUE(answer.ok()) << error_message(answer.error());

    auto take = *answer;
    // Once the answer equals the stored row, the checks below hold for the database as well.
    EXPECT_EQ(take, f.row());
    EXPECT_EQ(take.transcript, "Hello there.");
    EXPECT_EQ(take.output, "Hello there.");
    EXPECT_EQ(take.word_count, 2);
    EXPECT_EQ(take.duration_ms, 1500);
    EXPECT_EQ(take.transcription_model, "whisper-1");
    // The expected peaks come from samples taken through WAV and back, as the stored recording
    // was, so any rounding by the format is on both sides.
    auto decoded = audio::decode_wav(audio::encode_wav(samples()));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(take.peaks, std::optional<std::string>(audio::waveform_peaks(*decoded)));
    EXPECT_EQ(take.status, "ok");
    EXPECT_FALSE(take.error.has_value());
    EXPECT_EQ(take.created_at, f.created_at);
    EXPECT_EQ(take.audio_file, std::optional<std::string>(f.id + ".wav"));

    // The usage row bears the take's created_at, not the time of the re-transcription.
    EXPECT_EQ(f.usage_times(), std::vector<std::string> {f.created_at});
    ASSERT_EQ(f.h.usage().size(), 1u);
    EXPECT_EQ(f.h.usage()[0].words, 3);
    EXPECT_EQ(f.h.usage()[0].duration_ms, 1500);
    EXPECT_EQ(f.h.sequence(), std::vector<std::string> {"history"});
    // Independent of the run: no status, no microphone.
    EXPECT_TRUE(f.h.app.events_named("quorvane://status").empty());
    EXPECT_FALSE(f.h.mic_busy());
}

// The new text cannot be saved (the disk is full): the user is told and tries again; the dictation is
// counted once, by the attempt that saved it.
TEST(Retranscribe, AnAttemptThatCouldNotSaveTheTextCountsNoUsage)
{
    Fixture f;
    // The trigger aborts only updates that set `transcript`; reading the row still works, which
    // the checks below rely on.
    ASSERT_TRUE(f.h.pool()
                    .execute("CREATE TRIGGER refuse_new_text BEFORE UPDATE OF transcript ON takes "
                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                    .ok());
    auto refused = retranscribe_take(f.h.app, f.id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Db);
    EXPECT_TRUE(f.h.usage().empty()) << "a re-transcription that was not saved was counted";
    EXPECT_EQ(f.row().status, "error");

    ASSERT_TRUE(f.h.pool().execute("DROP TRIGGER refuse_new_text").ok());
    auto saved = retranscribe_take(f.h.app, f.id);
    ASSERT_TRUE(saved.ok()) << error_message(saved.error());
    EXPECT_EQ(saved->status, "ok");
    // One row after two attempts shows that the refused one left nothing behind.
    EXPECT_EQ(f.usage_times(), std::vector<std::string> {f.created_at});
}

TEST(Retranscribe, ProviderFailureIsRecordedOnTheTakeAndAnswered)
{
    Fixture f;
    f.h.script.transcribe_error = AppError::no_speech();
    auto answer = retranscribe_take(f.h.app, f.id);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind(), AppError::Kind::NoSpeech);

    auto take = f.row();
    EXPECT_EQ(take.error, std::optional<std::string>(error_message(AppError::no_speech())));
    EXPECT_EQ(take.status, "error");
    // Only the error text is replaced. Duration and peaks keep their stored values, where a
    // success would have made the duration 1500.
    EXPECT_EQ(take.duration_ms, 1499);
    EXPECT_EQ(take.peaks, std::optional<std::string>("1 2 3"));
    EXPECT_TRUE(f.h.usage().empty());
    EXPECT_EQ(f.h.sequence(), std::vector<std::string> {"history"});
}

TEST(Retranscribe, RefusalsBeforeTheRequestChangeNothing)
{
    struct Case {
        const char* name;
        bool with_audio;
        std::function<void(Fixture&)> setup;
        std::string answer;
    } cases[] = {
        {"take without recording", false, [](Fixture&) {}, "a recording for that take not found"},
        {"recording not a WAV file", true,
         [](Fixture& f) { write_file(f.h.app.state().recordings_dir / (f.id + ".wav"), std::string(64, 'x')); },
         ""},
        {"recording shorter than a WAV header", true,
         [](Fixture& f) { write_file(f.h.app.state().recordings_dir / (f.id + ".wav"), "not a wav"); },
         "The recording's file is damaged: it is too short to hold a recording."},
        {"recording file gone", true,
         [](Fixture& f) { std::filesystem::remove(f.h.app.state().recordings_dir / (f.id + ".wav")); },
         "that recording not found"},
        {"signed out of the built-in service", true,
         [](Fixture& f) { f.h.script.provider.preset = "quorvane"; }, "Sign in to use Quorvane's service."},
        {"encoding fails", true, [](Fixture& f) { f.h.script.encode_error = "could not start Opus encoding: x"; },
         "microphone: could not start Opus encoding: x"},
        {"no provider", true, [](Fixture& f) { f.h.script.provider_error = "No speech-to-text service is set up."; },
         "No speech-to-text service is set up."},
    };
    for (const auto& c : cases) {
        Fixture f(c.with_audio);
        c.setup(f);
        // Read after the setup and before the call, so the comparison covers the call alone.
        auto before = f.row();
        auto answer = retranscribe_take(f.h.app, f.id);
        ASSERT_FALSE(answer.ok()) << c.name;
        // An empty expected answer means that only the error's kind is checked.
        if (c.answer.empty())
            EXPECT_EQ(answer.error().kind(), AppError::Kind::Audio) << c.name;
        else
            EXPECT_EQ(error_message(answer.error()), c.answer) << c.name;
        // Unlike a failure of the transcription itself, these leave the old error text on the take
        // and announce no history change.
        EXPECT_EQ(f.row(), before) << c.name;
        EXPECT_TRUE(f.h.sequence().empty()) << c.name;
        EXPECT_TRUE(f.h.usage().empty()) << c.name;
    }
}

TEST(Retranscribe, UnknownTakeIsNotFound)
{
    RunHarness h;
    auto answer = retranscribe_take(h.app, "no-such-take");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(error_message(answer.error()), "that take not found");
}

}  // namespace
}  // namespace qv::test
