// The single-key shortcut: the state machine's table (toggle, push-to-talk with the hold test,
// capture mode, interruptions, stale hold timers), and the listener around it (the page's key events,
// raw input, starting and restarting the platform listener, the Input Monitoring question).
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "desktop.h"
#include "modifier_key/mod.h"
#include "platform/key_listener.h"
#include "log_capture.h"
#include "run_recorder.h"
#include "support/fake_app.h"

namespace qv {

namespace {

// Drives the single-key state machine and the listener around it without a keyboard or a clock,
// and compares what comes out. The machine acts only through the callbacks it is given, so the
// recorder here turns each callback into a word in one log, and a test checks the order of effects
// as well as their kind. Table rows feed a bare machine with scripted steps. The listener tests go
// through a fake app, a fake platform key listener and hold timers that run only when a test calls
// them. Runs may finish in the background, so those tests wait for the app to be idle before
// reading the recorded calls.
struct Recorder {
    std::vector<std::string> log;
    std::vector<std::uint64_t> timers;

    // The callbacks capture this recorder by pointer, so it must stay in place and outlive the
    // machine that holds them.
    SingleKeyMachine::Effects effects()
    {
        return {
            .start_hold_timer =
                [this](std::uint64_t g) {
                    // The number is kept apart from the log so that a step can hand it back later,
                    // as a real timer would when it fires.
                    timers.push_back(g);
                    log.push_back("timer:" + std::to_string(g));
                },
            .emit_key = [this](SingleKey k) { log.push_back("emit:" + std::string(single_key_name(k))); },
            .start_run = [this] { log.push_back("start"); },
            .finish_run = [this] { log.push_back("finish"); },
            .toggle_run = [this] { log.push_back("toggle"); },
        };
    }
};

SingleKey key_letter(char c)
{
    switch (c) {
    case 'M': return SingleKey::MetaRight;
    case 'A': return SingleKey::AltRight;
    case 'C': return SingleKey::ControlRight;
    // Every letter not listed ends up as Fn, so a mistyped step gives an Fn event and no error.
    default: return SingleKey::Fn;
    }
}

// Steps: "+A" press right Alt, "-A" release it (M, C, F for the others), "x" another key, click or
// modifier change, "h" the latest hold timer fires, "h1" the timer of press 1 fires.
std::string run(std::optional<SingleKey> key, bool push_to_talk, bool capture, const std::string& steps)
{
    // Declared before the machine, and so destroyed after it, because the machine's callbacks
    // write into it.
    Recorder recorder;
    SingleKeyMachine machine(recorder.effects());
    machine.configure(key, push_to_talk);
    // Has to follow configure, which ends capture mode: in the other order the capture rows would
    // run with capture off.
    machine.set_capture(capture);
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
        // The exact "h" is tested before the "h" prefix, since std::stoull throws on the empty
        // rest of a bare "h". A bare "h" with no timer armed passes 0, which the rows use to show
        // that such a firing has no effect; the first armed timer is numbered 1. A step of any
        // other form is skipped silently.
        if (step[0] == '+' || step[0] == '-')
            machine.key_event(key_letter(step[1]), step[0] == '+');
        else if (step == "x")
            machine.interrupt();
        else if (step == "h")
            machine.hold_elapsed(recorder.timers.empty() ? 0 : recorder.timers.back());
        else if (step[0] == 'h')
            machine.hold_elapsed(std::stoull(step.substr(1)));
    }
    std::string out;
    // Entries are joined by single spaces with none in front, so "timer:1", "start" and "finish"
    // become "timer:1 start finish". An empty log gives an empty string, which is what rows
    // without effects expect.
    for (const auto& entry : recorder.log) out += (out.empty() ? "" : " ") + entry;
    return out;
}

// One row of the table. The effects text must match the whole log, so an extra effect fails the
// row just as a missing one does.
struct Case {
    const char* name;
    std::optional<SingleKey> key;
    bool push_to_talk;
    bool capture;
    const char* steps;
    const char* effects;
};

}  // namespace

TEST(SingleKeyMachine, follows_the_table_of_presses_and_releases)
{
    constexpr auto A = SingleKey::AltRight;
    constexpr auto M = SingleKey::MetaRight;
    constexpr auto C = SingleKey::ControlRight;
    // In the late-timer row, "+C -C +C h1 h2 -C", the first press arms timer 1 and is released,
    // and the second arms timer 2. Firing 1 then must do nothing although a key is down again;
    // firing 2 starts the run and the release finishes it. The log is "timer:1 timer:2 start
    // finish".
    const Case cases[] = {
        {"toggle: a tap toggles", A, false, false, "+A -A", "toggle"},
        {"toggle: two taps toggle twice", A, false, false, "+A -A +A -A", "toggle toggle"},
        {"toggle: a long hold alone still toggles, no hold test", A, false, false, "+A h -A", "toggle"},
        {"toggle: a letter typed while held does nothing", A, false, false, "+A x -A", ""},
        {"toggle: a click while held does nothing", M, false, false, "+M x -M", ""},
        {"toggle: another single key pressed meanwhile interrupts", M, false, false, "+M +A -A -M", ""},
        {"toggle: the other key's release is ignored", M, false, false, "+M +A -A", ""},
        {"toggle: a key that is not configured does nothing", A, false, false, "+C -C", ""},
        {"toggle: no single key configured", std::nullopt, false, false, "+A -A", ""},
        {"toggle: a repeated press of the tracked key changes nothing", A, false, false, "+A +A -A", "toggle"},
        {"toggle: a release without a press does nothing", A, false, false, "-A", ""},
        {"toggle: an interruption while idle is forgotten", A, false, false, "x +A -A", "toggle"},
        {"push-to-talk: a hold of 200 ms starts, the release finishes", C, true, false, "+C h -C",
         "timer:1 start finish"},
        {"push-to-talk: a release within 200 ms does nothing", C, true, false, "+C -C h", "timer:1"},
        {"push-to-talk: an interruption within 200 ms does nothing", C, true, false, "+C x h -C", "timer:1"},
        {"push-to-talk: a letter after the hold started still finishes", C, true, false, "+C h x -C",
         "timer:1 start finish"},
        {"push-to-talk: a late timer of an earlier press does nothing", C, true, false, "+C -C +C h1 h2 -C",
         "timer:1 timer:2 start finish"},
        {"push-to-talk: a repeated press starts no second hold test", C, true, false, "+C +C h -C",
         "timer:1 start finish"},
        {"push-to-talk: a second timer of the same press starts nothing more", C, true, false, "+C h h -C",
         "timer:1 start finish"},
        {"push-to-talk: another key than the configured one arms no timer", C, true, false, "+A h -A", ""},
        {"capture: a tap reports its key, the configured one or not", A, false, true, "+C -C", "emit:ControlRight"},
        {"capture: reports without any configured key", std::nullopt, false, true, "+M -M", "emit:MetaRight"},
        {"capture: the configured key is reported and runs nothing", A, false, true, "+A -A", "emit:AltRight"},
        {"capture: push-to-talk arms no timer", A, true, true, "+A h -A", "emit:AltRight"},
        {"capture: a held key with a letter reports nothing", C, false, true, "+C x -C", ""},
    };
    // Each row gets a fresh machine, so no press state or timer number carries over to the next. A
    // failing row is reported by name and the rest still run.
    for (const auto& c : cases) EXPECT_EQ(run(c.key, c.push_to_talk, c.capture, c.steps), c.effects) << c.name;
}

TEST(SingleKeyMachine, configuring_ends_capture_mode_and_keeps_the_press_state)
{
    Recorder recorder;
    SingleKeyMachine machine(recorder.effects());
    machine.set_capture(true);
    machine.key_event(SingleKey::AltRight, true);
    // Reconfigured while the key is down: capture goes off but the press is kept, so the release
    // below is judged by the new settings and gives "toggle" instead of "emit:AltRight".
    machine.configure(SingleKey::AltRight, false);
    EXPECT_FALSE(machine.config().capture);
    EXPECT_EQ(machine.state().phase, SingleKeyPhase::Pressed);
    machine.key_event(SingleKey::AltRight, false);
    EXPECT_EQ(recorder.log, std::vector<std::string> {"toggle"});
    EXPECT_EQ(machine.state().phase, SingleKeyPhase::Idle);
}

namespace {

// Access and the ability to start are separate switches: with access refused, start still
// succeeds, which is how a test gets a listener that runs but waits for access.
class FakeKeyListener : public platform::RawKeyListener {
public:
    bool granted {true};
    bool can_start {true};
    int starts {0};
    int stops {0};
    Callback callback;

    bool access_granted() override { return granted; }
    bool request_access() override { return granted; }
    bool start(Callback cb) override
    {
        // Counts attempts, failed ones included.
        ++starts;
        // Kept only when the start succeeds, so a test can feed raw input only after a working
        // start.
        if (can_start) callback = std::move(cb);
        return can_start;
    }
    void stop() override { ++stops; }
};

struct ListenerFixture {
    test::FakeApp app;
    test::RunRecorder runs;
    std::shared_ptr<FakeKeyListener> keys = std::make_shared<FakeKeyListener>();
    std::vector<std::function<void()>> timers;
    // Stores the hold timer's action instead of waiting. The listener is the last member and so is
    // destroyed first, while the list its lambda writes to still exists.
    SingleKeyListener listener {[this](std::function<void()> fire) { timers.push_back(std::move(fire)); }};

    ListenerFixture()
    {
        runs.install(app);
        desktop_services(app).key_listener = keys;
    }
    std::vector<std::string> settle()
    {
        // Without this wait a run still under way could be missing from the list. The list is
        // never cleared here, so expectations count from the start of the test.
        app.wait_idle();
        return runs.calls();
    }
};

}  // namespace

TEST(SingleKeyListener, the_pages_key_events_drive_the_same_machine)
{
    ListenerFixture f;
    f.listener.start(f.app);
    f.listener.configure(SingleKey::AltRight, false);

    f.listener.from_window("AltRight", true);
    f.listener.from_window("AltRight", false);
    EXPECT_EQ(f.settle(), std::vector<std::string> {"toggle"});

    f.listener.from_window("AltRight", true);
    // A code that is no single key interrupts the held one, so the call list stays at the one
    // toggle from before.
    f.listener.from_window("KeyA", true);
    f.listener.from_window("AltRight", false);
    EXPECT_EQ(f.settle(), std::vector<std::string> {"toggle"}) << "a letter in between must not toggle";

    f.listener.from_window("AltRight", true);
    f.listener.from_window("", true);
    f.listener.from_window("KeyA", false);
    f.listener.from_window("AltRight", false);
    EXPECT_EQ(f.settle(), (std::vector<std::string> {"toggle", "toggle"}))
        << "an empty code and another key's release do not interrupt";
}

TEST(SingleKeyListener, raw_input_interrupts_on_keys_clicks_and_modifier_changes_only)
{
    using Kind = platform::RawInput::Kind;
    ListenerFixture f;
    f.listener.start(f.app);
    f.listener.configure(SingleKey::ControlRight, false);
    // Stops the test here if no callback was handed over, since calling an empty std::function
    // throws.
    ASSERT_TRUE(f.keys->callback);
    // The defaults describe an ordinary key: neither a single key nor a modifier.
    auto feed = [&](Kind kind, std::optional<SingleKey> key = std::nullopt, bool modifier = false) {
        f.keys->callback(platform::RawInput {kind, key, modifier});
    };
    auto tap_with = [&](std::function<void()> between) {
        feed(Kind::KeyDown, SingleKey::ControlRight);
        between();
        feed(Kind::KeyUp, SingleKey::ControlRight);
    };

    tap_with([&] { feed(Kind::KeyUp); });  // a letter let go of: unseen
    EXPECT_EQ(f.settle().size(), 1u);
    tap_with([&] { feed(Kind::KeyDown); });
    tap_with([&] { feed(Kind::ButtonDown); });
    tap_with([&] { feed(Kind::KeyUp, std::nullopt, true); });  // Shift released: a modifier change
    // Still the one toggle of the first tap: none of the three interrupted taps added a call.
    EXPECT_EQ(f.settle().size(), 1u) << "key press, click and modifier release each interrupt";
}

TEST(SingleKeyListener, push_to_talk_starts_after_the_hold_test_and_finishes_on_release)
{
    ListenerFixture f;
    f.listener.start(f.app);
    f.listener.configure(SingleKey::MetaRight, true);
    f.listener.from_window("MetaRight", true);
    // Guards the index below and shows that the press armed exactly one timer.
    ASSERT_EQ(f.timers.size(), 1u);
    f.timers[0]();
    EXPECT_EQ(f.settle(), std::vector<std::string> {"start"});
    f.listener.from_window("MetaRight", false);
    EXPECT_EQ(f.settle(), (std::vector<std::string> {"start", "finish"}));
}

TEST(SingleKeyListener, capture_mode_reports_the_key_to_every_window)
{
    ListenerFixture f;
    f.listener.start(f.app);
    f.listener.configure(SingleKey::AltRight, false);
    f.listener.set_capture(true);
    // Deliberately not the configured key: capture reports whichever single key is tapped.
    f.listener.from_window("ControlRight", true);
    f.listener.from_window("ControlRight", false);
    auto events = f.app.events_named("quorvane://modifier-key");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].payload, Json("ControlRight"));
    // Waits for the app first, so a run wrongly started by the captured tap would show up here.
    EXPECT_TRUE(f.settle().empty());
}

TEST(SingleKeyListener, a_listener_that_cannot_start_is_tried_again_later)
{
    ListenerFixture f;
    f.keys->can_start = false;
    f.listener.start(f.app);
    EXPECT_FALSE(f.listener.running());
    f.keys->can_start = true;
    f.listener.start(f.app);
    EXPECT_TRUE(f.listener.running());
    f.listener.start(f.app);
    // The failed attempt and the successful one make two; the third call must not reach the
    // platform listener.
    EXPECT_EQ(f.keys->starts, 2) << "a running listener is not started twice";
}

TEST(SingleKeyListener, input_monitoring_question_and_the_restart_of_a_waiting_listener)
{
    ListenerFixture f;
    f.keys->granted = false;
    // Access is refused here, yet nothing is missing as long as no single key needs it.
    EXPECT_FALSE(f.listener.input_monitoring_missing(f.app)) << "no single key configured";

    f.listener.configure(SingleKey::AltRight, false);
    f.listener.start(f.app);
    EXPECT_TRUE(f.listener.waiting_for_access());
    EXPECT_TRUE(f.listener.input_monitoring_missing(f.app));
    // Asking while access is still refused must leave the waiting listener alone.
    EXPECT_EQ(f.keys->stops, 0);

    f.keys->granted = true;
    // The question also acts: once access is granted, it stops the waiting listener and starts it
    // again, hence one stop and a second start.
    EXPECT_FALSE(f.listener.input_monitoring_missing(f.app));
    EXPECT_EQ(f.keys->stops, 1);
    EXPECT_EQ(f.keys->starts, 2);
    EXPECT_FALSE(f.listener.waiting_for_access());

    EXPECT_FALSE(f.listener.input_monitoring_missing(f.app));
    EXPECT_EQ(f.keys->starts, 2) << "a listener made with access is not made again";
}

TEST(SingleKeyListener, run_failures_are_logged_and_do_not_stop_the_listener)
{
    test::LogCapture log;
    ListenerFixture f;
    // Replaces the handler the fixture's constructor installed, so it has to come after the
    // fixture is built.
    f.app.managed<RunControl>().toggle_run = [](App&) -> Result<void> {
        return AppError::message("A dictation run is already in progress.");
    };
    f.listener.start(f.app);
    f.listener.configure(SingleKey::AltRight, false);
    f.listener.from_window("AltRight", true);
    f.listener.from_window("AltRight", false);
    f.app.wait_idle();
    EXPECT_TRUE(log.contains("[quorvane_lib::modifier_key][ERROR] single-key shortcut: A dictation run is already in progress."))
        << log.text();
    // The release has already ended the press, so a failed run leaves no key stuck as held and the
    // next tap starts afresh.
    EXPECT_EQ(f.listener.machine().state().phase, SingleKeyPhase::Idle);
    EXPECT_TRUE(f.listener.running());
}

}  // namespace qv
