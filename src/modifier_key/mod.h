// The single-modifier-key shortcut: the right Super ("MetaRight"), right Alt ("AltRight") or right
// Control ("ControlRight") key pressed and released on its own. SingleKeyMachine is the pure state
// machine (toggle, push-to-talk with the 200 ms hold test, capture mode for the page);
// SingleKeyListener feeds it from platform::RawKeyListener and the page's own key events and turns its
// decisions into dictation actions and "quorvane://modifier-key" events. "Fn" is accepted as a name but
// never seen on X11: the key does not reach the X server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "result.h"

namespace qv {

class App;
namespace platform {
struct RawInput;
}

enum class SingleKey : std::uint8_t { MetaRight = 0, AltRight = 1, ControlRight = 2, Fn = 3 };

std::string_view single_key_name(SingleKey key);
// Trims, then exactly one of the four names (case-sensitive); anything else is none.
std::optional<SingleKey> single_key_of(std::string_view text);

struct SingleKeyConfig {
    std::optional<SingleKey> key;
    bool push_to_talk {false};
    bool capture {false};
};

enum class SingleKeyPhase : std::uint8_t { Pressed = 0, HoldStarted = 1, Idle = 2 };

struct SingleKeyState {
    std::uint64_t generation {0};
    SingleKey key {SingleKey::MetaRight};  // not read while Idle
    bool interrupted {false};
    SingleKeyPhase phase {SingleKeyPhase::Idle};
};

inline constexpr std::chrono::milliseconds single_key_hold_time {200};

class SingleKeyMachine {
public:
    // What the machine decides; each is called outside its locks.
    struct Effects {
        std::function<void(std::uint64_t generation)> start_hold_timer;
        std::function<void(SingleKey key)> emit_key;
        std::function<void()> start_run;
        std::function<void()> finish_run;
        std::function<void()> toggle_run;
    };

    explicit SingleKeyMachine(Effects effects);

    // Configures the key and the mode, and ends capture mode.
    void configure(std::optional<SingleKey> key, bool push_to_talk);
    void set_capture(bool capture);
    SingleKeyConfig config() const;
    SingleKeyState state() const;

    void key_event(SingleKey key, bool down);
    // Any other key, click or modifier change.
    void interrupt();
    // The hold test of the press numbered `generation` has waited its 200 ms.
    void hold_elapsed(std::uint64_t generation);

private:
    Effects m_effects;
    // The two mutexes are never held together.
    mutable std::mutex m_state_mutex;
    SingleKeyState m_state;
    mutable std::mutex m_config_mutex;
    SingleKeyConfig m_config;
    std::atomic<std::uint64_t> m_press_counter {0};
};

class SingleKeyListener {
public:
    // Starts the hold test: calls `fire` once 200 ms have passed (default: a short-lived thread).
    using HoldTimer = std::function<void(std::function<void()> fire)>;

    SingleKeyListener();
    explicit SingleKeyListener(HoldTimer hold_timer);
    SingleKeyListener(const SingleKeyListener&) = delete;
    SingleKeyListener& operator=(const SingleKeyListener&) = delete;

    SingleKeyMachine& machine() { return m_machine; }
    void configure(std::optional<SingleKey> key, bool push_to_talk) { m_machine.configure(key, push_to_talk); }
    void set_capture(bool capture) { m_machine.set_capture(capture); }

    // Starts listening unless a listener runs; the first caller's app is kept for the run actions and
    // the events. Blocks until the listener thread has reported.
    void start(App& app);
    // Makes the listener anew when it was started before access was granted and access is granted now.
    void restart_if_waiting();
    // The page's own key events (KeyboardEvent.code names).
    void from_window(std::string_view code, bool down);
    // Whether a configured single key lacks the access to see keys (repairing a waiting listener).
    bool input_monitoring_missing(App& app);
    // One raw input event from the platform listener.
    void on_raw_input(const platform::RawInput& input);

    bool running() const { return m_running.load(); }
    bool waiting_for_access() const { return m_waiting_for_access.load(); }

private:
    bool spawn_listener();
    void spawn_run_task(std::function<Result<void>(App&)> body);

    std::atomic<App*> m_app {nullptr};
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_waiting_for_access {false};
    HoldTimer m_hold_timer;
    SingleKeyMachine m_machine;
};

// The process-wide listener.
SingleKeyListener& single_key_listener();

}  // namespace qv
