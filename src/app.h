// App: the application handle every command body and background task receives. The GTK shell
// (shell/) implements it for the running program; tests use tests/support/fake_app.h. Subsystem code
// reaches windows, the tray, events and the runtime only through this interface.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include "result.h"
#include "state.h"

namespace qv {

using Json = nlohmann::ordered_json;

// The tray's icon: idle, or the recording mark (App::set_tray_icon).
enum class TrayIcon { Idle, Recording };

class App {
public:
    virtual ~App() = default;

    // The managed state; exists from the setup sequence on.
    virtual AppState& state() = 0;

    // Events: to both windows and to the back end's own listeners. Failures are ignored.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // To one window only ("main" or "overlay").
    virtual void emit_to(std::string_view window_label, std::string_view event, const Json& payload) = 0;
    // A back-end listener of an event (the tray follows "quorvane://status"). Runs on the emitting thread.
    virtual void listen(std::string_view event, std::function<void(const Json& payload)> listener) = 0;

    // The runtime. Tasks may block (on HTTP, on the audio thread, on other tasks) for minutes: the
    // worker pool never runs out because some tasks wait.
    virtual void spawn(std::function<void()> task) = 0;
    // The blocking pool: the pasteboard, credential-store calls, permission probes.
    virtual void spawn_blocking(std::function<void()> task) = 0;
    // Runs `task` on a worker once `delay` has passed; tests drive this clock by hand.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // The monotonic clock that run_after follows.
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Runs `task` on the main thread: at once when called there, else queued (FIFO) without waiting.
    virtual Result<void> dispatch_to_main_thread(std::function<void()> task) = 0;
    // Runs `task` on the main thread and waits for it at most `limit`.
    virtual Result<void> run_on_main_thread(std::function<void()> task, std::chrono::milliseconds limit) = 0;

    // Windows. Failures are ignored.
    virtual void show_main_window() = 0;
    virtual void hide_main_window() = 0;
    virtual void show_overlay() = 0;
    virtual void hide_overlay() = 0;
    // The main window's title in the interface language of this moment.
    virtual void set_main_window_title() = 0;

    // Tray. Failures are ignored.
    virtual void set_tray_icon(TrayIcon icon) = 0;
    // Relabels the tray menu and tooltip in the interface language of this moment.
    virtual void relabel_tray() = 0;

    // Adds the tray's update item (once; a second call changes nothing).
    virtual void add_tray_update_item() = 0;

    // Registers the global shortcuts anew from the stored settings; what `save_settings` answers.
    virtual Result<void> register_shortcuts() = 0;

    // Ends the main loop with `exit_code`.
    virtual void quit(int exit_code) = 0;

    // A managed value of type T (the shortcut registry, the update state, ...), made on first use and
    // shared for the life of the app.
    template <class T>
    T& managed()
    {
        auto value = managed_value(typeid(T), [] { return std::static_pointer_cast<void>(std::make_shared<T>()); });
        return *static_cast<T*>(value.get());
    }

protected:
    // Returns the value stored under `type`, making it with `make` (under a lock) when there is none.
    virtual std::shared_ptr<void> managed_value(std::type_index type, const std::function<std::shared_ptr<void>()>& make) = 0;
};

// "quorvane://data-changed" with what changed: "history", "takes", "folders", "providers", "account",
// "settings", "shortcuts" (what the shortcuts lack, shortcut_problems).
inline void emit_data_changed(App& app, std::string_view what)
{
    app.emit("quorvane://data-changed", Json(std::string(what)));
}

// "quorvane://navigate", to the main window only: "settings", "sign-in", "plans".
inline void emit_navigate(App& app, std::string_view page)
{
    app.emit_to("main", "quorvane://navigate", Json(std::string(page)));
}

}  // namespace qv
