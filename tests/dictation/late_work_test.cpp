// Late or failed work never acts on a newer run: a failed start, a cancelled run that finishes while a
// new one records, the cancel shortcut, the reset path and the returns to idle, and the level loops.
#include <gtest/gtest.h>

#include "log.h"
#include "run_harness.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Seq = std::vector<std::string>;

void start(RunHarness& h)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    auto started = start_run(h.app);
    ASSERT_TRUE(started.ok()) << error_message(started.error());
}

// The microphone check claims the microphone the way it does, and captures.
void microphone_check_claims(RunHarness& h)
{
    // The exchange succeeds only if the flag was false, so this also proves that whoever held the
    // microphone before has let go of it.
    bool expected = false;
    ASSERT_TRUE(h.app.state().mic_busy.compare_exchange_strong(expected, true));
    h.capturing = true;
}

TEST(LateWork, FailedStartLeavesAMicrophoneCheckThatClaimedMeanwhileAlone)
{
    RunHarness h;
    h.script.start_error = "could not start the microphone: device gone";
    h.open_hold.close();
    h.in_background([&h] { EXPECT_FALSE(start_run(h.app).ok()); });
    // The start is now stopped inside the opening of the microphone, so the cancel and the check's
    // claim are sure to come before its failure is reported.
    ASSERT_TRUE(h.open_hold.wait_entered());
    cancel_run(h.app);
    microphone_check_claims(h);
    // Counted after cancel_run, so that a capture cancelled by that call is not blamed on the
    // failed start.
    int cancels = h.cancel_captures;
    h.open_hold.open();
    h.join();

    EXPECT_TRUE(h.mic_busy()) << "the check's claim must survive the failed start's report";
    EXPECT_TRUE(h.capturing) << "the check's capture must not be cancelled";
    EXPECT_EQ(h.cancel_captures, cancels);
    EXPECT_EQ(h.status().stage, Stage::Idle);
    // The one idle comes from the cancel: the failed start adds neither a recording nor an error
    // status.
    EXPECT_EQ(h.sequence(), (Seq {"idle"}));
}

TEST(LateWork, CancelledRunThatFailsLeavesTheNewRunAlone)
{
    RunHarness h;
    start(h);
    h.transcribe_hold.close();
    h.in_background([&h] { EXPECT_FALSE(finish_run(h.app).ok()); });
    ASSERT_TRUE(h.transcribe_hold.wait_entered());
    cancel_run(h.app);
    start(h);
    // Set while the old run is still held in its transcription and the new one only records, so
    // the old run alone meets this error.
    h.script.transcribe_error = AppError::service("quota_exhausted", 402);
    h.transcribe_hold.open();
    h.join();
    // A return to idle planned by the old run's error would come due within this time and take the
    // new run's status and overlay with it.
    h.app.advance(idle_after_error_delay);

    EXPECT_TRUE(h.capturing);
    EXPECT_TRUE(h.mic_busy());
    EXPECT_TRUE(h.recording_run());
    EXPECT_EQ(h.status().stage, Stage::Recording);
    EXPECT_EQ(h.overlay(), "show_overlay");
    // The error take is still kept; the new run's status and the windows are left alone.
    EXPECT_EQ(h.sequence(), (Seq {"recording", "transcribing", "idle", "recording", "history"}));
    ASSERT_EQ(h.takes().size(), 1u);
    EXPECT_EQ(h.takes()[0].status, "error");

    // The new run finishes normally.
    h.script.transcribe_error.reset();
    EXPECT_TRUE(finish_run(h.app).ok());
    EXPECT_EQ(h.status().stage, Stage::Done);
    EXPECT_FALSE(h.mic_busy());
}

TEST(LateWork, CancelWhileTheCancelShortcutGoesUpLeavesNoShortcutAndNoCapture)
{
    RunHarness h;
    std::atomic<bool> once {false};
    // The cancel arrives in the middle of start_run, while the shortcut is being registered. The
    // flag lets it happen once, even if the hook is called again.
    h.script.on_register_shortcut = [&] {
        if (!once.exchange(true)) cancel_run(h.app);
    };
    start(h);

    EXPECT_TRUE(h.shortcuts().empty());
    EXPECT_FALSE(h.capturing);
    EXPECT_FALSE(h.mic_busy());
    EXPECT_FALSE(h.recording_run());
    EXPECT_EQ(h.status().stage, Stage::Idle);
    // The start must notice the cancel and never report a recording.
    EXPECT_EQ(h.sequence(), (Seq {"idle"}));
}

TEST(LateWork, StopWhileTheCancelShortcutGoesUpFindsNoRunAndTheShortcutIsReleasedLater)
{
    RunHarness h;
    std::atomic<bool> once {false};
    h.script.on_register_shortcut = [&] {
        // At this moment the run is not yet there to be finished, so the call succeeds without
        // ending it. The start then carries on, and the run records with Escape registered.
        if (!once.exchange(true)) EXPECT_TRUE(finish_run(h.app).ok());
    };
    start(h);
    EXPECT_EQ(h.shortcuts(), (std::set<std::string> {"Escape"}));
    EXPECT_TRUE(h.recording_run());

    // This second stop finds the run, and ending it also releases the shortcut.
    EXPECT_TRUE(finish_run(h.app).ok());
    EXPECT_TRUE(h.shortcuts().empty());
    EXPECT_EQ(h.status().stage, Stage::Done);
}

TEST(LateWork, ResetClaimsTheMicrophoneSoNoRunStartsInsideIt)
{
    RunHarness h;
    // Empty means that the hook never ran, which the first assertion below tells apart from a
    // start that was refused.
    std::optional<bool> started_inside;
    h.script.on_cancel_capture = [&] {
        if (!started_inside) started_inside = start_run(h.app).ok();
    };
    // With no run to finish, finish_run takes the reset path. That cancels the capture, and the
    // hook tries to start a run from inside it.
    EXPECT_TRUE(finish_run(h.app).ok());

    ASSERT_TRUE(started_inside.has_value());
    EXPECT_FALSE(*started_inside);
    EXPECT_FALSE(h.mic_busy());
    EXPECT_FALSE(h.capturing);
    EXPECT_EQ(h.sequence(), (Seq {"idle"}));
}

TEST(LateWork, ReturnToIdleAndARunStartingAtThatMomentKeepTheirOrder)
{
    RunHarness h;
    start(h);
    ASSERT_TRUE(finish_run(h.app).ok());
    // The level loop also reads the capturing flag on its last tick; the new run must start from the
    // return to idle's own read, so it waits for the clock to reach that moment.
    auto idle_at = h.app.now() + idle_after_done_delay;
    std::atomic<bool> once {false};
    h.script.on_capturing = [&] {
        // The new run starts on another thread, so it competes with the rest of the return to
        // idle. Idle must still be reported before recording, and the overlay must end up shown.
        if (h.app.now() >= idle_at && !once.exchange(true)) h.in_background([&h] { start(h); });
    };
    h.app.advance(idle_after_done_delay);
    h.join();

    EXPECT_EQ(h.status().stage, Stage::Recording);
    EXPECT_TRUE(h.mic_busy());
    EXPECT_EQ(h.overlay(), "show_overlay");
    EXPECT_EQ(h.sequence(), (Seq {"recording", "transcribing", "result", "history", "done", "idle", "recording"}));
}

TEST(Levels, OneZeroFollowsTheLastLevelOnceTheCaptureStops)
{
    RunHarness h;
    start(h);
    h.app.advance(level_interval);
    h.app.advance(level_interval);
    h.script.recording_ms = 100;
    ASSERT_TRUE(finish_run(h.app).ok());
    // Three intervals pass after the stop, yet a single zero is expected: the loop sends it and
    // ends.
    h.app.advance(level_interval * 3);
    EXPECT_EQ(h.levels(), (std::vector<double> {0.5, 0.5, 0.5, 0.0}));
}

TEST(Levels, QuickStopAndRestartRunsOneLoop)
{
    RunHarness h;
    h.script.recording_ms = 100;
    start(h);
    ASSERT_TRUE(finish_run(h.app).ok());
    start(h);  // before the first loop's next tick
    // Counted after the second start, so only the two ticks below matter. Two loops side by side
    // would add four levels.
    auto before = h.levels().size();
    h.app.advance(level_interval);
    h.app.advance(level_interval);
    EXPECT_EQ(h.levels().size(), before + 2) << "one level event per interval";
}

TEST(Status, IdleBeforeAnyRun)
{
    RunHarness h;
    EXPECT_EQ(status_to_json(h.status()).dump(), R"({"stage":"idle","message":null,"code":null})");
}

TEST(Status, EmptyFinalTextIsDeliveredAsEmptyWhileUsageCountsTheTranscript)
{
    RunHarness h;
    // The first text is the transcript and the second the final one. Usage counts the three words
    // of the transcript, while the paste, the take and the status message carry the empty text.
    h.script.transcription = {"one two three", ""};
    start(h);
    ASSERT_TRUE(finish_run(h.app).ok());
    EXPECT_EQ(status_to_json(h.status()).dump(), R"({"stage":"done","message":"","code":null})");
    EXPECT_EQ(h.pasted(), (std::vector<std::string> {""}));
    ASSERT_EQ(h.usage().size(), 1u);
    EXPECT_EQ(h.usage()[0].words, 3);
    ASSERT_EQ(h.takes().size(), 1u);
    EXPECT_EQ(h.takes()[0].output, "");
}

TEST(Status, ErrorCarriesTheServiceCodeOnlyForServiceErrors)
{
    struct Case {
        AppError error;
        // Json, because the expected code can be null as well as a string. A service error with an
        // empty code gives an empty string; an error from the provider gives null.
        Json code;
    } cases[] = {
        {AppError::service("quota_exhausted", 402), "quota_exhausted"},
        {AppError::service("", 500), "" },
        {AppError::provider("The provider refused the key."), nullptr},
    };
    for (const auto& c : cases) {
        RunHarness h;
        h.script.transcribe_error = c.error;
        start(h);
        EXPECT_FALSE(finish_run(h.app).ok());
        auto json = status_to_json(h.status());
        EXPECT_EQ(json["stage"], "error");
        EXPECT_EQ(json["message"], error_message(c.error));
        EXPECT_EQ(json["code"], c.code);
    }
}

TEST(Timing, LatencyRunsFromTheOpenMicrophoneToTheStoredTake)
{
    RunHarness h;
    // The 700 ms of opening must not count: only the 1500 ms after start_run returns are expected,
    // where counting both would give 2200.
    h.script.open_latency = 700ms;
    start(h);
    h.app.advance(1500ms);
    ASSERT_TRUE(finish_run(h.app).ok());
    auto rows = h.pool().fetch_all("SELECT latency_ms FROM takes");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    // A column that cannot be read becomes -1 and fails the comparison.
    EXPECT_EQ((*rows)[0].integer("latency_ms").value_or(-1), 1500);
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST(Timing, SlowMicrophoneIsLoggedPastHalfASecond)
{
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::milliseconds open;
        std::string line;  // empty: no warning
    } cases[] = {{500ms, ""}, {501ms, "microphone took 501ms to open"}, {1200ms, "microphone took 1.2s to open"}};
    // The limit itself is not slow: 500 ms logs nothing and 501 ms does. From the last case, 1200
    // ms is written in seconds, as 1.2s.
    for (const auto& c : cases) {
        RunHarness h;
        log::Config config;
        config.dir = h.dir / "logs";
        config.to_stdout = false;
        // The logger is global, so each case points it at its own harness's folder and reads only
        // its own lines.
        ASSERT_TRUE(log::Logger::global().configure(config).ok());
        h.script.open_latency = c.open;
        ASSERT_TRUE(start_run(h.app).ok());
        // Lines still waiting in the logger would be missing from the file read next, and the case
        // without a warning would then pass for no reason.
        log::Logger::global().flush();
        auto text = read_file(config.dir / "Quorvane.log");
        if (c.line.empty())
            EXPECT_EQ(text.find("microphone took"), std::string::npos) << text;
        else
            EXPECT_NE(text.find("[quorvane_lib::pipeline][WARN] " + c.line), std::string::npos) << text;
        cancel_run(h.app);
    }
}

}  // namespace
}  // namespace qv::test
