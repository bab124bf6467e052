// The single-key listener on a real X server: XInput2 raw events of keys typed with XTest by keycode
// (right Control 105, right Alt 108, right Super 134) drive the state machine.
#include <gtest/gtest.h>

#include "desktop.h"
#include "modifier_key/mod.h"
#include "platform/linux/x11_util.h"
#include "platform/linux/xi2_key_listener.h"
#include "run_recorder.h"
#include "support/fake_app.h"
#include "support/xtest_keyboard.h"

// X11 last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr unsigned control_r = 105, alt_r = 108, super_r = 134, letter_a = 38, shift_l = 50;

using Keyboard = test::XTestKeyboard;

struct Fixture {
    test::FakeApp app;
    test::RunRecorder runs;
    std::shared_ptr<platform::XI2KeyListener> keys = std::make_shared<platform::XI2KeyListener>();
    // The listener thread may still deliver while the test ends: the listener is never destroyed.
    SingleKeyListener& listener = *new SingleKeyListener();
    Keyboard keyboard;

    Fixture()
    {
        runs.install(app);
        desktop_services(app).key_listener = keys;
    }
    ~Fixture() { keys->stop(); }
};

}  // namespace

TEST(XI2Listener, right_control_toggles_alone_and_not_with_other_input)
{
    Fixture f;
    ASSERT_TRUE(f.keys->access_granted());
    f.listener.configure(SingleKey::ControlRight, false);
    f.listener.start(f.app);
    ASSERT_TRUE(f.listener.running());
    EXPECT_FALSE(f.listener.waiting_for_access());

    f.keyboard.tap(control_r);
    ASSERT_TRUE(f.runs.wait_for(1));

    // With a letter, a click, or Shift in between: nothing. A clean tap afterwards shows that these
    // were all seen before it.
    f.keyboard.key(control_r, true);
    f.keyboard.tap(letter_a);
    f.keyboard.key(control_r, false);
    f.keyboard.key(control_r, true);
    f.keyboard.click();
    f.keyboard.key(control_r, false);
    f.keyboard.key(control_r, true);
    f.keyboard.tap(shift_l);
    f.keyboard.key(control_r, false);
    f.keyboard.tap(alt_r);  // not the configured key
    f.keyboard.tap(control_r);
    ASSERT_TRUE(f.runs.wait_for(2));
    f.app.wait_idle();
    EXPECT_EQ(f.runs.calls(), (std::vector<std::string> {"toggle", "toggle"}));
}

TEST(XI2Listener, push_to_talk_starts_after_the_hold_and_finishes_on_release)
{
    Fixture f;
    f.listener.configure(SingleKey::MetaRight, true);
    f.listener.start(f.app);
    f.keyboard.key(super_r, true);
    ASSERT_TRUE(f.runs.wait_for(1)) << "the run starts once the key was held 200 ms";
    f.keyboard.tap(letter_a);
    f.keyboard.key(super_r, false);
    ASSERT_TRUE(f.runs.wait_for(2));
    EXPECT_EQ(f.runs.calls(), (std::vector<std::string> {"start", "finish"}));
}

TEST(XI2Listener, capture_mode_reports_each_key_tapped_alone)
{
    Fixture f;
    f.listener.configure(std::nullopt, false);
    f.listener.set_capture(true);
    f.listener.start(f.app);
    f.keyboard.tap(alt_r);
    f.keyboard.key(super_r, true);
    f.keyboard.tap(letter_a);
    f.keyboard.key(super_r, false);
    f.keyboard.tap(control_r);
    std::vector<test::RecordedEvent> events;
    for (int i = 0; i < 1000 && events.size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
        events = f.app.events_named("quorvane://modifier-key");
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, Json("AltRight"));
    EXPECT_EQ(events[1].payload, Json("ControlRight"));
    EXPECT_TRUE(f.runs.calls().empty());
}

}  // namespace qv
