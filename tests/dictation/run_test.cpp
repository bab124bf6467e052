// The dictation run driven through event sequences: each row scripts the neighbours, acts on the run
// and checks where it ends: stage, microphone claim, recording run, takes, usage rows and the ordered
// status and run events.
#include <gtest/gtest.h>

#include "run_harness.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Seq = std::vector<std::string>;

// What one stored take must show. `audio` asks for the recording's file on disk, `peaks` only that
// the column is filled, whatever it holds.
struct TakeExpect {
    std::string status;
    std::int64_t duration_ms;
    bool audio;
    bool peaks;
};

// The rows below fill these fields by position, so `Stage::Idle, false, false, {}, {}` reads as
// stage, microphone claim, recording run, takes and the words of each usage row. A new field in
// the middle would shift them all.
struct RunCase {
    const char* name;
    std::function<void(RunHarness&)> act;
    Stage stage;
    bool mic_busy;
    bool recording;
    std::vector<TakeExpect> takes;
    std::vector<std::int64_t> usage_words;
    Seq sequence;
};

// GoogleTest finds this through the type's namespace and prints the case's name in place of the
// object's bytes.
void PrintTo(const RunCase& c, std::ostream* out)
{
    *out << c.name;
}

// For starts that must succeed. The ASSERT leaves only this helper: the test is marked failed, but
// the calling case goes on.
void start(RunHarness& h)
{
    auto started = start_run(h.app);
    ASSERT_TRUE(started.ok()) << error_message(started.error());
}

void stop(RunHarness& h)
{
    (void)finish_run(h.app);
}

// A finish held inside the provider's request until `during` has run.
void while_transcribing(RunHarness& h, const std::function<void()>& during)
{
    // Closed before the finish starts, or the request could slip through before `during` runs.
    // wait_entered() then confirms that the request is waiting, and the join at the end means the
    // finish is complete when this returns.
    h.transcribe_hold.close();
    h.in_background([&h] { (void)finish_run(h.app); });
    ASSERT_TRUE(h.transcribe_hold.wait_entered());
    during();
    h.transcribe_hold.open();
    h.join();
}

const std::vector<RunCase>& run_cases()
{
    // Built on the first call, so the table is ready whenever the suite's registration asks for
    // it. The cases capture nothing and work only on the harness they are given.
    static const std::vector<RunCase> cases = {
        {"success_then_idle",
         [](RunHarness& h) {
             start(h);
             stop(h);
             // Moves the clock to the moment when Done turns to Idle; without this step a
             // successful run stays at Done, as in the 300 ms case.
             h.app.advance(idle_after_done_delay);
         },
         Stage::Idle, false, false, {{"ok", 1000, true, true}}, {2},
         {"recording", "transcribing", "result", "history", "done", "idle"}},
        {"recording_of_299ms_is_discarded",
         [](RunHarness& h) {
             // One millisecond under the shortest recording that is kept: it ends at idle without
             // "transcribing", a take or a usage row.
             h.script.recording_ms = 299;
             start(h);
             stop(h);
         },
         Stage::Idle, false, false, {}, {}, {"recording", "idle"}},
        {"recording_of_300ms_is_transcribed",
         [](RunHarness& h) {
             // The limit itself counts as long enough: 300 ms is transcribed and stored, 299 ms is
             // not.
             h.script.recording_ms = 300;
             start(h);
             stop(h);
         },
         Stage::Done, false, false, {{"ok", 300, true, true}}, {2},
         {"recording", "transcribing", "result", "history", "done"}},
        {"stop_while_microphone_opens_is_ignored",
         [](RunHarness& h) {
             h.open_hold.close();
             h.in_background([&h] { start(h); });
             ASSERT_TRUE(h.open_hold.wait_entered());
             // The finish answers ok but has no effect: once the microphone opens, the run records
             // as if nobody had asked it to stop.
             EXPECT_TRUE(finish_run(h.app).ok());
             h.open_hold.open();
             h.join();
         },
         Stage::Recording, true, true, {}, {}, {"recording"}},
        {"toggle_while_transcribing_is_refused",
         [](RunHarness& h) {
             start(h);
             // A toggle here can neither stop the run nor start another. It is refused, and the
             // run in progress still delivers its text.
             while_transcribing(h, [&h] {
                 auto toggled = toggle_run(h.app);
                 ASSERT_FALSE(toggled.ok());
                 EXPECT_EQ(error_message(toggled.error()), "A dictation run is already in progress.");
             });
         },
         Stage::Done, false, false, {{"ok", 1000, true, true}}, {2},
         {"recording", "transcribing", "result", "history", "done"}},
        {"cancel_while_recording",
         [](RunHarness& h) {
             start(h);
             cancel_run(h.app);
         },
         Stage::Idle, false, false, {}, {}, {"recording", "idle"}},
        {"cancel_while_transcribing_still_delivers",
         [](RunHarness& h) {
             start(h);
             // Cancelling shows idle at once, but the finish already under way still stores its
             // take and counts usage. That is why "idle" stands between "transcribing" and
             // "result".
             while_transcribing(h, [&h] { cancel_run(h.app); });
         },
         Stage::Done, false, false, {{"ok", 1000, true, true}}, {2},
         {"recording", "transcribing", "idle", "result", "history", "done"}},
        {"cancel_while_transcribing_then_a_new_run",
         [](RunHarness& h) {
             start(h);
             // The cancel frees the microphone claim, so a second run can start while the first
             // still waits for its text. The first then stores its take and sends "result" and
             // "history", but no "done", because the status now belongs to the second run.
             while_transcribing(h, [&h] {
                 cancel_run(h.app);
                 start(h);
             });
             EXPECT_TRUE(h.capturing) << "the late finish must leave the new run's capture alone";
             EXPECT_EQ(h.overlay(), "show_overlay");
             // Going past the delay shows that the first run leaves no late "idle" to disturb the
             // second.
             h.app.advance(idle_after_done_delay);
         },
         Stage::Recording, true, true, {{"ok", 1000, true, true}}, {2},
         {"recording", "transcribing", "idle", "recording", "result", "history"}},
        {"failure_stopping_the_capture",
         [](RunHarness& h) {
             // With no captured audio the error take has 0 ms, no file and no peaks, and
             // "transcribing" is never reached.
             h.script.stop_error = "the audio thread did not respond";
             start(h);
             stop(h);
         },
         Stage::Error, false, false, {{"error", 0, false, false}}, {}, {"recording", "history", "error"}},
        {"failure_reading_the_settings_at_the_finish",
         [](RunHarness& h) {
             // The table is dropped inside stop_capture, after the start has gone through, so it
             // is the finish that fails. It ends in an error without a take or a "history" event.
             h.script.on_stop_capture = [&h] { ASSERT_TRUE(h.pool().execute("DROP TABLE settings").ok()); };
             start(h);
             stop(h);
         },
         Stage::Error, false, false, {}, {}, {"recording", "error"}},
        {"failure_resolving_the_provider",
         [](RunHarness& h) {
             start(h);
             // Set only after the start, because starting a run already looks at the provider, as
             // the signed-out case shows.
             h.script.provider_error = "No speech-to-text service is set up. Choose one in Settings.";
             stop(h);
         },
         Stage::Error, false, false, {{"error", 1000, true, true}}, {}, {"recording", "transcribing", "history", "error"}},
        {"failure_encoding_the_upload",
         [](RunHarness& h) {
             h.script.encode_error = "could not start Opus encoding: bad argument";
             h.script.provider.preset = "quorvane";
             // This preset needs a key to get past the start; with an empty one the run would end
             // at sign-in before any encoding.
             h.script.provider.api_key = "session";
             start(h);
             stop(h);
         },
         Stage::Error, false, false, {{"error", 1000, true, true}}, {}, {"recording", "transcribing", "history", "error"}},
        {"failure_of_the_transcription",
         [](RunHarness& h) {
             // The take keeps its recording and peaks, so it can be transcribed again later, and
             // no usage is counted.
             h.script.transcribe_error = AppError::no_speech();
             start(h);
             stop(h);
         },
         Stage::Error, false, false, {{"error", 1000, true, true}}, {}, {"recording", "transcribing", "history", "error"}},
        {"failure_of_the_paste",
         [](RunHarness& h) {
             // The provider did answer here, but text that was not pasted counts no usage.
             h.script.paste_error = "could not send the keystroke: no display";
             start(h);
             stop(h);
         },
         Stage::Error, false, false, {{"error", 1000, true, true}}, {}, {"recording", "transcribing", "history", "error"}},
        {"failure_storing_the_take_after_the_paste",
         [](RunHarness& h) {
             // The paste comes before the storing, so the text has reached the user when the
             // insert fails. Usage is therefore still counted, 2 words, though the run ends in an
             // error and sends neither "result" nor "history".
             h.refuse_takes();
             start(h);
             stop(h);
             EXPECT_EQ(h.pasted(), std::vector<std::string> {"Hello world."});
             EXPECT_EQ(h.status().message,
                       std::optional<std::string>("Your text was pasted, but it could not be saved to History because "
                                                  "the history database could not be written. Its recording is kept "
                                                  "and will appear in History the next time Quorvane starts."));
         },
         Stage::Error, false, false, {}, {2}, {"recording", "transcribing", "error"}},
        {"service_refuses_a_signed_out_session",
         [](RunHarness& h) {
             // The error is shown first and the sign-in page opened after it; the recording is
             // kept in an error take.
             h.script.transcribe_error = AppError::service("unauthorized", 401);
             start(h);
             stop(h);
         },
         Stage::Error, false, false, {{"error", 1000, true, true}}, {},
         {"recording", "transcribing", "history", "error", "nav:sign-in"}},
        {"service_quota_exhausted_opens_the_plans",
         [](RunHarness& h) {
             // Same path as the refused session, but code and status lead to the plans page. The
             // advance then takes the error to idle.
             h.script.transcribe_error = AppError::service("quota_exhausted", 402);
             start(h);
             stop(h);
             h.app.advance(idle_after_error_delay);
         },
         Stage::Idle, false, false, {{"error", 1000, true, true}}, {},
         {"recording", "transcribing", "history", "error", "nav:plans", "idle"}},
        {"history_retention_off_keeps_usage_only",
         [](RunHarness& h) {
             // Without history there is no take and neither a "result" nor a "history" event, yet
             // the words are still counted.
             h.change_settings([](db::AppSettings& s) { s.history_retention = db::RetentionPolicy::Off; });
             start(h);
             stop(h);
         },
         Stage::Done, false, false, {}, {2}, {"recording", "transcribing", "done"}},
        {"recording_retention_off_keeps_the_take_without_audio",
         [](RunHarness& h) {
             // The peaks live in the row, not in the audio file, so they remain when the recording
             // is not kept.
             h.change_settings([](db::AppSettings& s) { s.recording_retention = db::RetentionPolicy::Off; });
             start(h);
             stop(h);
         },
         Stage::Done, false, false, {{"ok", 1000, false, true}}, {2},
         {"recording", "transcribing", "result", "history", "done"}},
        {"history_retention_off_stores_no_error_take",
         [](RunHarness& h) {
             // The same setting covers failures: the run shows its error but leaves no row.
             h.change_settings([](db::AppSettings& s) { s.history_retention = db::RetentionPolicy::Off; });
             h.script.paste_error = "could not paste: gone";
             start(h);
             stop(h);
         },
         Stage::Error, false, false, {}, {}, {"recording", "transcribing", "error"}},
        {"recording_retention_off_stores_the_error_take_without_audio",
         [](RunHarness& h) {
             // An error take follows the recording setting as a successful one does: row and peaks
             // stay, the file does not.
             h.change_settings([](db::AppSettings& s) { s.recording_retention = db::RetentionPolicy::Off; });
             h.script.paste_error = "could not paste: gone";
             start(h);
             stop(h);
         },
         Stage::Error, false, false, {{"error", 1000, false, true}}, {}, {"recording", "transcribing", "history", "error"}},
        {"limit_stops_the_run_that_set_it",
         [](RunHarness& h) { start(h), h.app.advance(recording_limit); },
         Stage::Done, false, false, {{"ok", 1000, true, true}}, {2},
         {"recording", "transcribing", "result", "history", "done"}},
        {"limit_with_a_stale_run_id_leaves_the_new_run",
         [](RunHarness& h) {
             // The first run sets its limit at 0 ms, the second at 100 ms. Advancing by the limit
             // less 100 ms brings the clock exactly to the first limit, 100 ms before the second.
             // Only the old timer is due, and its run id no longer matches.
             start(h);
             stop(h);
             h.app.advance(100ms);
             start(h);
             h.app.advance(recording_limit - 100ms);
         },
         Stage::Recording, true, true, {{"ok", 1000, true, true}}, {2},
         {"recording", "transcribing", "result", "history", "done", "recording"}},
        {"idle_after_done_finds_a_new_run",
         [](RunHarness& h) {
             // The second run starts before the first one's idle delay is over. When that delay
             // ends, the new run must keep its status and its overlay.
             start(h);
             stop(h);
             start(h);
             h.app.advance(idle_after_done_delay);
             EXPECT_EQ(h.overlay(), "show_overlay");
         },
         Stage::Recording, true, true, {{"ok", 1000, true, true}}, {2},
         {"recording", "transcribing", "result", "history", "done", "recording"}},
        {"idle_after_error_finds_a_new_run",
         [](RunHarness& h) {
             h.script.paste_error = "could not paste: gone";
             start(h);
             stop(h);
             // Reset so that the second run does not inherit the first one's failure.
             h.script.paste_error.reset();
             start(h);
             h.app.advance(idle_after_error_delay);
             EXPECT_EQ(h.overlay(), "show_overlay");
         },
         Stage::Recording, true, true, {{"error", 1000, true, true}}, {},
         {"recording", "transcribing", "history", "error", "recording"}},
        {"failed_start_then_idle",
         [](RunHarness& h) {
             // Calls start_run directly, as the start() helper would fail the test. No take is
             // stored, "recording" is never announced, and the microphone claim is given back.
             h.script.start_error = "could not start the microphone: no such device";
             EXPECT_FALSE(start_run(h.app).ok());
             h.app.advance(idle_after_error_delay);
         },
         Stage::Idle, false, false, {}, {}, {"error", "idle"}},
        {"signed_out_builtin_service_fails_before_the_microphone",
         [](RunHarness& h) {
             // With this preset and an empty key the run is refused before start_capture, so
             // `capturing` stays false. The same code reaches the caller and the status.
             h.script.provider.preset = "quorvane";
             h.script.provider.api_key = "";
             auto started = start_run(h.app);
             ASSERT_FALSE(started.ok());
             EXPECT_EQ(started.error().code(), "sign_in_required");
             EXPECT_FALSE(h.capturing);
             EXPECT_EQ(h.status().code, std::optional<std::string>("sign_in_required"));
         },
         Stage::Error, false, false, {}, {}, {"error", "nav:sign-in"}},
        {"second_start_is_refused_without_a_trace",
         [](RunHarness& h) {
             // The refusal goes to the caller alone: no event is sent, and the first run keeps
             // recording.
             start(h);
             auto again = start_run(h.app);
             ASSERT_FALSE(again.ok());
             EXPECT_EQ(error_message(again.error()), "A dictation run is already in progress.");
         },
         Stage::Recording, true, true, {}, {}, {"recording"}},
        {"stop_with_nothing_running_resets",
         [](RunHarness& h) {
             // A stop without a run still cancels the capture once, hides the overlay and
             // announces idle.
             stop(h);
             EXPECT_EQ(h.overlay(), "hide_overlay");
             EXPECT_EQ(h.cancel_captures, 1);
         },
         Stage::Idle, false, false, {}, {}, {"idle"}},
    };
    return cases;
}

class RunSequence : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunSequence, EndsWhereItShould)
{
    const auto& c = GetParam();
    RunHarness h;
    c.act(h);
    // Joins any thread the case started, so nothing changes while the results are read.
    h.join();
    EXPECT_EQ(h.status().stage, c.stage);
    EXPECT_EQ(h.mic_busy(), c.mic_busy);
    EXPECT_EQ(h.recording_run(), c.recording);
    EXPECT_EQ(h.sequence(), c.sequence);

    auto takes = h.takes();
    // An ASSERT, since the loop below uses one index for both lists.
    ASSERT_EQ(takes.size(), c.takes.size());
    for (std::size_t i = 0; i < takes.size(); ++i) {
        EXPECT_EQ(takes[i].status, c.takes[i].status) << i;
        EXPECT_EQ(takes[i].duration_ms, c.takes[i].duration_ms) << i;
        EXPECT_EQ(takes[i].has_audio, c.takes[i].audio) << i;
        EXPECT_EQ(takes[i].peaks.has_value(), c.takes[i].peaks) << i;
        // An error text belongs to error takes only: an "ok" take with one fails here, and so does
        // an "error" take without one.
        EXPECT_EQ(takes[i].error.has_value(), takes[i].status == "error") << i;
    }
    auto usage = h.usage();
    ASSERT_EQ(usage.size(), c.usage_words.size());
    for (std::size_t i = 0; i < usage.size(); ++i) EXPECT_EQ(usage[i].words, c.usage_words[i]) << i;
}

// The case names become test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Dictation, RunSequence, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
