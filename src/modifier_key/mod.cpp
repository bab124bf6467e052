/*
 * Turns presses and releases of a lone modifier key into start, finish and toggle actions or
 * key-name events. SingleKeyListener passes raw input and window key events to SingleKeyMachine,
 * which follows one press at a time and answers through its Effects; the listener then hands run
 * actions to the app's spawn(). The hold test can fire on another thread than the input, so the
 * machine guards its state and configuration with mutexes and calls the effects after releasing
 * them. Until start() has stored an app, run actions and key-name events are dropped.
 */
#include "modifier_key/mod.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>

#include "app.h"
#include "desktop.h"
#include "log.h"
#include "platform/key_listener.h"

namespace qv {

namespace {

constexpr std::string_view listener_target = "quorvane_lib::modifier_key";

constexpr std::pair<SingleKey, std::string_view> key_names[] = {
    {SingleKey::MetaRight, "MetaRight"},
    {SingleKey::AltRight, "AltRight"},
    {SingleKey::ControlRight, "ControlRight"},
    {SingleKey::Fn, "Fn"},
};

// The casts matter: std::isspace is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Calling an empty std::function throws, so this check is what makes an effect optional.
void call(const std::function<void()>& f)
{
    if (f) f();
}

}  // namespace

std::string_view single_key_name(SingleKey key)
{
    for (const auto& [k, name] : key_names)
        if (k == key) return name;
    return {};
}

std::optional<SingleKey> single_key_of(std::string_view text)
{
    text = trim(text);
    for (const auto& [k, name] : key_names)
        if (name == text) return k;
    return std::nullopt;
}

SingleKeyMachine::SingleKeyMachine(Effects effects) : m_effects(std::move(effects)) {}

void SingleKeyMachine::configure(std::optional<SingleKey> key, bool push_to_talk)
{
    std::lock_guard lock(m_config_mutex);
    // The last field ends capture mode. A press already under way is left alone and is judged by
    // the new configuration when it is released.
    m_config = {key, push_to_talk, false};
}

void SingleKeyMachine::set_capture(bool capture)
{
    std::lock_guard lock(m_config_mutex);
    m_config.capture = capture;
}

SingleKeyConfig SingleKeyMachine::config() const
{
    std::lock_guard lock(m_config_mutex);
    return m_config;
}

SingleKeyState SingleKeyMachine::state() const
{
    std::lock_guard lock(m_state_mutex);
    return m_state;
}

void SingleKeyMachine::interrupt()
{
    std::lock_guard lock(m_state_mutex);
    // The mark stays until the next press replaces the whole state. While Idle there is no press
    // to spoil, so the input is ignored.
    if (m_state.phase != SingleKeyPhase::Idle) m_state.interrupted = true;
}

void SingleKeyMachine::key_event(SingleKey key, bool down)
{
    if (down) {
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(m_state_mutex);
            // A repeated down of the held key changes nothing and starts no second timer. A
            // different single key spoils the press, and its own release is later ignored because
            // the held key does not match.
            if (m_state.phase != SingleKeyPhase::Idle) {
                if (m_state.key != key) m_state.interrupted = true;
                return;
            }
            // Each accepted press gets a new number, starting at 1, so a timer can tell its own
            // press from a later one.
            generation = ++m_press_counter;
            m_state = {generation, key, false, SingleKeyPhase::Pressed};
        }
        auto config = this->config();
        if (config.push_to_talk && !config.capture && config.key == key && m_effects.start_hold_timer)
            m_effects.start_hold_timer(generation);
        return;
    }

    SingleKeyPhase old_phase;
    bool interrupted = false;
    {
        std::lock_guard lock(m_state_mutex);
        if (m_state.phase == SingleKeyPhase::Idle || m_state.key != key) return;
        old_phase = m_state.phase;
        interrupted = m_state.interrupted;
        // Set before any effect runs, so a hold timer still pending for this press finds Idle and
        // does nothing.
        m_state.phase = SingleKeyPhase::Idle;
    }
    auto config = this->config();
    // Capture reports whichever single key was pressed alone, not just the configured one, and
    // triggers no run action.
    if (config.capture) {
        if (!interrupted && m_effects.emit_key) m_effects.emit_key(key);
        return;
    }
    if (config.key != key) return;
    if (config.push_to_talk) {
        // Released after 150 ms, the hold never started and nothing happens; after 500 ms, the run
        // begun at about 200 ms is finished. Interruption is not consulted here, so another key
        // pressed during the hold cannot leave the run unfinished.
        if (old_phase == SingleKeyPhase::HoldStarted) call(m_effects.finish_run);
        return;
    }
    if (!interrupted) call(m_effects.toggle_run);
}

void SingleKeyMachine::hold_elapsed(std::uint64_t generation)
{
    {
        std::lock_guard lock(m_state_mutex);
        // If press 1 ends at 120 ms and press 2 begins at 150 ms, the timer of press 1 fires at
        // 200 ms, sees generation 2 and returns. Without the number it would start a run after
        // only 50 ms of holding.
        if (m_state.generation != generation || m_state.phase == SingleKeyPhase::Idle || m_state.interrupted) return;
        // A second timer of the same press (cannot happen today) must not start a second run.
        if (m_state.phase == SingleKeyPhase::HoldStarted) return;
        m_state.phase = SingleKeyPhase::HoldStarted;
    }
    call(m_effects.start_run);
}

namespace {
// The thread is detached, so whatever `fire` captures must outlive the sleep. The listener's
// callback captures the listener itself.
void default_hold_timer(std::function<void()> fire)
{
    std::thread([fire = std::move(fire)] {
        std::this_thread::sleep_for(single_key_hold_time);
        fire();
    }).detach();
}
}  // namespace

SingleKeyListener::SingleKeyListener() : SingleKeyListener(default_hold_timer) {}

// The effects capture `this`, so a listener must stay at one address; copying is deleted for that
// reason.
SingleKeyListener::SingleKeyListener(HoldTimer hold_timer)
    : m_hold_timer(std::move(hold_timer)),
      m_machine(SingleKeyMachine::Effects {
          .start_hold_timer =
              [this](std::uint64_t generation) { m_hold_timer([this, generation] { m_machine.hold_elapsed(generation); }); },
          .emit_key =
              [this](SingleKey key) {
                  if (App* app = m_app.load()) app->emit("quorvane://modifier-key", Json(std::string(single_key_name(key))));
              },
          .start_run = [this] { spawn_run_task([](App& app) { return call_run(app, RunOperation::Start); }); },
          .finish_run = [this] { spawn_run_task([](App& app) { return call_run(app, RunOperation::Finish); }); },
          .toggle_run = [this] { spawn_run_task([](App& app) { return call_run(app, RunOperation::Toggle); }); },
      })
{
}

// The task keeps a plain pointer to the app, which must outlive it. Nobody waits for the result,
// so a failure ends up in the log.
void SingleKeyListener::spawn_run_task(std::function<Result<void>(App&)> body)
{
    App* app = m_app.load();
    if (!app) return;
    app->spawn([app, body = std::move(body)] {
        if (auto done = body(*app); !done)
            log::error(listener_target, "single-key shortcut: {}", error_message(done.error()));
    });
}

void SingleKeyListener::start(App& app)
{
    App* expected = nullptr;
    m_app.compare_exchange_strong(expected, &app);
    // The exchange lets one of several concurrent callers go on to start the listener. Resetting
    // the flag after a failure lets a later start() try again.
    if (m_running.exchange(true)) return;
    if (spawn_listener()) return;
    log::warn(listener_target, "single-key shortcuts could not start listening; will try again");
    m_running = false;
}

bool SingleKeyListener::spawn_listener()
{
    App* app = m_app.load();
    auto keys = app ? desktop_services(*app).key_listener : nullptr;
    if (!keys) return false;
    // Recorded before starting, because restart_if_waiting() acts only on a listener that was
    // started without access.
    m_waiting_for_access = !keys->access_granted();
    return keys->start([this](const platform::RawInput& input) { on_raw_input(input); });
}

void SingleKeyListener::restart_if_waiting()
{
    App* app = m_app.load();
    auto keys = app ? desktop_services(*app).key_listener : nullptr;
    if (!keys || !m_running || !m_waiting_for_access || !keys->access_granted()) return;
    // The old listener is stopped before its replacement starts. spawn_listener() then reads the
    // access state again, which clears the waiting flag if access still holds, so later calls do
    // not restart it again.
    keys->stop();
    // A new listener that cannot start leaves no working one: say so, and let the next registration try.
    if (!spawn_listener()) {
        log::warn(listener_target, "single-key shortcuts could not start listening; will try again");
        m_running = false;
    }
}

// Another key going down, such as "KeyA", spoils the press; its release and an empty code are
// ignored.
void SingleKeyListener::from_window(std::string_view code, bool down)
{
    if (auto key = single_key_of(code))
        m_machine.key_event(*key, down);
    else if (down && !code.empty())
        m_machine.interrupt();
}

bool SingleKeyListener::input_monitoring_missing(App& app)
{
    // With no single key configured nothing needs the access, so none is reported missing. A
    // configured key without a platform listener does count as missing.
    if (!m_machine.config().key) return false;
    auto keys = desktop_services(app).key_listener;
    if (!keys || !keys->access_granted()) return true;
    restart_if_waiting();
    return false;
}

void SingleKeyListener::on_raw_input(const platform::RawInput& input)
{
    using Kind = platform::RawInput::Kind;
    if (input.single_key) {
        // A button event that names a single key is dropped here, as the other branch would treat
        // it as a release.
        if (input.kind != Kind::ButtonDown) m_machine.key_event(*input.single_key, input.kind == Kind::KeyDown);
        return;
    }
    // Like a modifier-change event, a modifier's release interrupts; other releases pass unseen.
    if (input.kind == Kind::KeyUp && !input.modifier) return;
    // This keeps shortcuts apart from lone presses: right Super down, C down, right Super up ends
    // as interrupted and toggles nothing.
    m_machine.interrupt();
}

SingleKeyListener& single_key_listener()
{
    static SingleKeyListener listener;
    return listener;
}

}  // namespace qv
