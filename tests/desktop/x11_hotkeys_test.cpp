// The global-shortcut facility against a real X server: combinations typed with XTest reach the
// handler with press and release, with Num Lock and Caps Lock on too, auto-repeat counts once, and a
// combination that another client holds is refused without ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "db/mod.h"
#include "db/open.h"
#include "db/settings.h"
#include "desktop.h"
#include "language.h"
#include "log_capture.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/x11_util.h"
#include "platform/linux/xi2_key_listener.h"
#include "shortcuts.h"
#include "run_recorder.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

// X11 last: its macros (None, Status) clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv {

namespace {

using namespace std::chrono_literals;

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::uint32_t, ShortcutState>> events;

    void push(std::uint32_t id, ShortcutState state)
    {
        std::lock_guard lock(mutex);
        events.emplace_back(id, state);
        changed.notify_all();
    }
    std::optional<std::pair<std::uint32_t, ShortcutState>> next(std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, limit, [&] { return !events.empty(); })) return std::nullopt;
        auto e = events.front();
        events.pop_front();
        return e;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

// The test's own X client, typing with XTest.
struct Keyboard {
    platform::x11::DisplayPtr display = platform::x11::open_display();

    KeyCode code(KeySym keysym) { return XKeysymToKeycode(display.get(), keysym); }
    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(display.get(), code(keysym), down, CurrentTime);
        XSync(display.get(), False);
    }
    void chord(std::initializer_list<KeySym> keys)
    {
        for (auto k : keys) key(k, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
    }
    void lock_modifiers(unsigned int mask, bool on)
    {
        XkbLockModifiers(display.get(), XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(display.get(), False);
    }
};

std::unique_ptr<platform::X11HotKeyGrabber> make_grabber(Received& received)
{
    auto grabber = platform::X11HotKeyGrabber::create([&received](std::uint32_t id, ShortcutState s) { received.push(id, s); });
    if (!grabber) return nullptr;
    return std::move(*grabber);
}

// A grabber delivering into `received` with `text` registered; null when either step fails.
std::unique_ptr<platform::X11HotKeyGrabber> grabbing(Received& received, const char* text)
{
    auto grabber = make_grabber(received);
    if (!grabber || !grabber->register_hotkey(*parse_shortcut(text))) return nullptr;
    return grabber;
}

}  // namespace

TEST(X11HotKeys, a_combination_arrives_with_press_and_release_also_with_lock_keys_on)
{
    Received received;
    auto grabber = grabbing(received, "Alt+Space");
    ASSERT_TRUE(grabber);
    auto shortcut = *parse_shortcut("Alt+Space");
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.display);

    struct Lock {
        const char* name;
        unsigned int mask;
    };
    for (auto lock : {Lock {"none", 0}, Lock {"Num Lock", Mod2Mask}, Lock {"Caps Lock", LockMask},
                      Lock {"both", Mod2Mask | LockMask}}) {
        if (lock.mask) keyboard.lock_modifiers(lock.mask, true);
        keyboard.chord({XK_Alt_L, XK_space});
        auto press = received.next();
        auto release = received.next();
        ASSERT_TRUE(press && release) << lock.name;
        EXPECT_EQ(*press, std::make_pair(shortcut.id, ShortcutState::Pressed)) << lock.name;
        EXPECT_EQ(*release, std::make_pair(shortcut.id, ShortcutState::Released)) << lock.name;
        if (lock.mask) keyboard.lock_modifiers(lock.mask, false);
    }

    // The user lets go of Alt before Space: the release still belongs to the combination.
    keyboard.key(XK_Alt_L, true);
    keyboard.key(XK_space, true);
    keyboard.key(XK_Alt_L, false);
    keyboard.key(XK_space, false);
    EXPECT_EQ(received.next()->second, ShortcutState::Pressed);
    EXPECT_EQ(received.next()->second, ShortcutState::Released);

    // Other combinations of the same key are not ours.
    keyboard.chord({XK_Control_L, XK_space});
    keyboard.chord({XK_space});
    EXPECT_FALSE(received.next(300ms));
}

TEST(X11HotKeys, a_held_combination_counts_as_one_press_despite_auto_repeat)
{
    Received received;
    auto grabber = grabbing(received, "Control+KeyJ");
    ASSERT_TRUE(grabber);
    auto shortcut = *parse_shortcut("Control+KeyJ");
    Keyboard keyboard;
    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_j, true);
    ASSERT_EQ(received.next()->second, ShortcutState::Pressed);
    // Auto-repeat starts after 660 ms and repeats at 25 Hz: hold well past it.
    std::this_thread::sleep_for(1200ms);
    keyboard.key(XK_j, false);
    keyboard.key(XK_Control_L, false);
    auto release = received.next();
    ASSERT_TRUE(release);
    EXPECT_EQ(release->second, ShortcutState::Released);
    EXPECT_EQ(received.count(), 0u);
}

TEST(X11HotKeys, unregistered_and_duplicate_combinations)
{
    Received received;
    auto grabber = grabbing(received, "Shift+F5");
    ASSERT_TRUE(grabber);
    auto shortcut = *parse_shortcut("Shift+F5");
    EXPECT_FALSE(grabber->register_hotkey(shortcut)) << "the same combination twice";
    ASSERT_TRUE(grabber->unregister_hotkey(shortcut));
    EXPECT_FALSE(grabber->unregister_hotkey(shortcut));
    Keyboard keyboard;
    keyboard.chord({XK_Shift_L, XK_F5});
    EXPECT_FALSE(received.next(300ms));

    ASSERT_TRUE(grabber->register_hotkey(shortcut));
    ASSERT_TRUE(grabber->unregister_all());
    keyboard.chord({XK_Shift_L, XK_F5});
    EXPECT_FALSE(received.next(300ms));
}

// The window toolkit and the web engine install Xlib's process-wide error handler and put back the
// one before, on the main thread, while the shortcuts thread grabs: the refusal of a grab that another
// client holds must reach the grabber all the same, and not another thread's handler.
TEST(X11ErrorTrap, a_refusal_reaches_its_own_display_while_another_thread_swaps_the_error_handler)
{
    auto holder = platform::x11::open_display();
    auto mine = platform::x11::open_display();
    ASSERT_TRUE(holder && mine);
    KeyCode space = XKeysymToKeycode(holder.get(), XK_space);
    auto grab = [&](Display* display) {
        return platform::x11::with_error_trap(display, [&] {
            XGrabKey(display, space, Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
        });
    };
    ASSERT_EQ(grab(holder.get()), 0);

    std::atomic<bool> stop {false};
    std::thread swapper([&] {
        while (!stop) {
            XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
            XSetErrorHandler(before);
        }
    });
    int missed = 0;
    for (int attempt = 0; attempt < 2000; ++attempt)
        if (grab(mine.get()) != BadAccess) ++missed;
    stop = true;
    swapper.join();
    EXPECT_EQ(missed, 0);
}

TEST(X11HotKeys, a_combination_held_by_another_client_is_logged_and_skipped)
{
    set_ui_language(Language::English);
    test::LogCapture log;
    // Another application holds Alt+Space.
    auto other = platform::x11::open_display();
    ASSERT_TRUE(other);
    KeyCode space = XKeysymToKeycode(other.get(), XK_space);
    ASSERT_EQ(platform::x11::with_error_trap(other.get(), [&] {
                  XGrabKey(other.get(), space, Mod1Mask, DefaultRootWindow(other.get()), False, GrabModeAsync,
                           GrabModeAsync);
              }),
              0);

    test::FakeApp app;
    Received received;
    std::shared_ptr<platform::HotKeyGrabber> grabber = make_grabber(received);
    ASSERT_TRUE(grabber);
    desktop_services(app).hotkeys = grabber;
    auto settings = [](App&) -> Result<ShortcutSettings> { return ShortcutSettings {}; };
    ASSERT_TRUE(register_shortcuts(app, settings));
    EXPECT_TRUE(log.contains("[quorvane_lib::shortcuts][WARN] could not register Alt+Space: another application has "
                             "taken this combination"))
        << log.text();
    {
        auto& registry = app.managed<Registry>();
        std::lock_guard lock(registry.map_mutex);
        EXPECT_TRUE(registry.map.empty());
    }
    // The grabber goes on working for other combinations.
    auto other_shortcut = *parse_shortcut("Alt+KeyK");
    ASSERT_TRUE(grabber->register_hotkey(other_shortcut));
    Keyboard keyboard;
    keyboard.chord({XK_Alt_L, XK_k});
    auto press = received.next();
    ASSERT_TRUE(press);
    EXPECT_EQ(press->first, other_shortcut.id);
}

TEST(X11HotKeys, push_to_talk_from_the_keyboard_starts_and_finishes_a_run)
{
    test::TempDir dir;
    test::FakeApp app;
    auto pool = db::open_database(dir / "quorvane.sqlite3");
    ASSERT_TRUE(pool) << error_message(pool.error());
    app.state().pool = *pool;
    auto stored = db::default_settings();
    stored.main_shortcut = "Super+Shift+KeyD";
    stored.activation = "pushToTalk";
    ASSERT_TRUE(db::store_settings(**pool, stored));

    auto created = platform::X11HotKeyGrabber::create(
        [&app](std::uint32_t id, ShortcutState state) { on_global_shortcut(app, id, state); });
    ASSERT_TRUE(created);
    desktop_services(app).hotkeys = std::shared_ptr<platform::HotKeyGrabber>(std::move(*created));
    test::RunRecorder runs;
    runs.install(app);
    ASSERT_TRUE(register_shortcuts(app));

    Keyboard keyboard;
    keyboard.key(XK_Super_L, true);
    keyboard.key(XK_Shift_L, true);
    keyboard.key(XK_d, true);
    ASSERT_TRUE(runs.wait_for(1));
    EXPECT_EQ(runs.calls(), std::vector<std::string> {"start"}) << "the press starts the run";
    keyboard.key(XK_d, false);
    keyboard.key(XK_Shift_L, false);
    keyboard.key(XK_Super_L, false);
    ASSERT_TRUE(runs.wait_for(2));
    app.wait_idle();
    EXPECT_EQ(runs.calls(), (std::vector<std::string> {"start", "finish"})) << "the release finishes it";
}

// Hold to talk on a right-hand modifier alone: the Esc pressed while the key is still down reaches the
// X server with that key's modifier (right Super and Esc is Super+Esc), and must cancel all the same.
TEST(X11HotKeys, esc_cancels_a_hold_to_talk_recording_while_its_single_key_is_held)
{
    test::TempDir dir;
    // One app for every case: the single-key listener keeps the first app it serves.
    test::FakeApp app;
    auto pool = db::open_database(dir / "quorvane.sqlite3");
    ASSERT_TRUE(pool) << error_message(pool.error());
    app.state().pool = *pool;
    auto created = platform::X11HotKeyGrabber::create(
        [&app](std::uint32_t id, ShortcutState state) { on_global_shortcut(app, id, state); });
    ASSERT_TRUE(created);
    desktop_services(app).hotkeys = std::shared_ptr<platform::HotKeyGrabber>(std::move(*created));
    desktop_services(app).key_listener = std::make_shared<platform::XI2KeyListener>();
    // As the dictation run does: a recording takes its cancel key when it starts and gives it back
    // when it is cancelled.
    test::RunRecorder runs;
    runs.install(app);
    auto& control = app.managed<RunControl>();
    control.start_run = [record = control.start_run](App& app) {
        register_cancel_shortcut(app, "Escape");
        return record(app);
    };
    control.cancel_run = [record = control.cancel_run](App& app) {
        release_cancel_shortcut(app);
        return record(app);
    };
    Keyboard keyboard;
    auto raw_key = [&](unsigned keycode, bool down) {
        XTestFakeKeyEvent(keyboard.display.get(), keycode, down, CurrentTime);
        XSync(keyboard.display.get(), False);
    };

    struct Case {
        const char* shortcut;
        unsigned keycode;  // sent by keycode: the right-hand key alone, not its left twin
    };
    for (auto c : {Case {"MetaRight", 134}, Case {"AltRight", 108}, Case {"ControlRight", 105}}) {
        SCOPED_TRACE(c.shortcut);
        auto stored = db::default_settings();
        stored.main_shortcut = c.shortcut;
        stored.activation = "pushToTalk";
        ASSERT_TRUE(db::store_settings(**pool, stored));
        ASSERT_TRUE(register_shortcuts(app));
        auto before = runs.calls().size();

        raw_key(c.keycode, true);
        ASSERT_TRUE(runs.wait_for(before + 1)) << "holding the key starts a recording";
        keyboard.key(XK_Escape, true);
        keyboard.key(XK_Escape, false);
        EXPECT_TRUE(runs.wait_for(before + 2));
        raw_key(c.keycode, false);
        ASSERT_TRUE(runs.wait_for(before + 3));
        app.wait_idle();
        auto calls = runs.calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
                  (std::vector<std::string> {"start", "cancel", "finish"}))
            << "Esc cancels the recording; the release then finds none to finish";
        release_cancel_shortcut(app);
    }
}

}  // namespace qv
