// ShellHooks: the places where the shell calls into subsystems that it does not own. Each is set once,
// when the subsystem is wired in at start-up, through app.managed<ShellHooks>(); until then the shell
// does without (see each field). Thread-safe: read and written under one mutex, called outside it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app.h"
#include "result.h"

namespace qv {

class ShellHooks {
public:
    // The global shortcuts registered anew from the settings (desktop); unset: success, nothing done.
    using RegisterShortcuts = std::function<Result<void>(App&)>;
    // Starts a dictation run or finishes the one recording (dictation); unset: the tray logs an error.
    using ToggleRun = std::function<Result<void>(App&)>;
    // Whether the audio thread is capturing (audio: AppState.input_level); unset: false.
    using Capturing = std::function<bool(App&)>;
    // Whether a dictation run is recording or on its way to the paste (dictation: AppState.run_status);
    // unset: false.
    using DictationRunning = std::function<bool(App&)>;
    // The installed version waiting for a restart (update: Pending.ready_version); unset: none.
    using ReadyVersion = std::function<std::optional<std::string>(App&)>;
    // Restarts into the installed update (update); unset: nothing happens.
    using RestartForUpdate = std::function<void(App&)>;

    void set_register_shortcuts(RegisterShortcuts f) { set(m_register_shortcuts, std::move(f)); }
    void set_toggle_run(ToggleRun f) { set(m_toggle_run, std::move(f)); }
    void set_capturing(Capturing f) { set(m_capturing, std::move(f)); }
    void set_dictation_running(DictationRunning f) { set(m_dictation_running, std::move(f)); }
    void set_ready_version(ReadyVersion f) { set(m_ready_version, std::move(f)); }
    void set_restart_for_update(RestartForUpdate f) { set(m_restart_for_update, std::move(f)); }

    RegisterShortcuts register_shortcuts() { return get(m_register_shortcuts); }
    ToggleRun toggle_run() { return get(m_toggle_run); }
    Capturing capturing() { return get(m_capturing); }
    DictationRunning dictation_running() { return get(m_dictation_running); }
    ReadyVersion ready_version() { return get(m_ready_version); }
    RestartForUpdate restart_for_update() { return get(m_restart_for_update); }

private:
    template <class F>
    void set(F& slot, F f)
    {
        std::lock_guard lock(m_mutex);
        slot = std::move(f);
    }
    template <class F>
    F get(const F& slot)
    {
        std::lock_guard lock(m_mutex);
        return slot;
    }

    std::mutex m_mutex;
    RegisterShortcuts m_register_shortcuts;
    ToggleRun m_toggle_run;
    Capturing m_capturing;
    DictationRunning m_dictation_running;
    ReadyVersion m_ready_version;
    RestartForUpdate m_restart_for_update;
};

// The capture flag through the hook; false while no audio code is wired in.
inline bool capture_running(App& app)
{
    auto capturing = app.managed<ShellHooks>().capturing();
    return capturing && capturing(app);
}

// Whether a dictation runs, through the hook; false while no dictation code is wired in.
inline bool dictation_running(App& app)
{
    auto running = app.managed<ShellHooks>().dictation_running();
    return running && running(app);
}

}  // namespace qv
