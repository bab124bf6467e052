// The update cycle: the background task that checks, installs and offers a restart; the page's commands
// `check_update`, `install_update`, `restart_to_update` and `pending_update`; the restart itself.
// The updater facility (update/updater.h) does the fetching, verifying and installing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app.h"
#include "commands.h"
#include "config.h"
#include "result.h"
#include "update/updater.h"

namespace qv {

inline constexpr std::string_view update_target = "quorvane_lib::update";
inline constexpr std::chrono::seconds update_period {21'600};
// How often a restart re-tests whether the microphone is free.
inline constexpr std::chrono::milliseconds microphone_retest {300};

// One check, download or install at a time; held until its network and install work is done and
// never across a restart or a wait for the microphone. A holder that downloads names its update, so
// that a check coming meanwhile answers at once instead of waiting for the whole download.
class UpdateLock {
public:
    void lock();
    void unlock();  // also forgets the download
    // By the holder: the update it now downloads and installs.
    void downloading(const Update& update);
    // Takes the lock once it is free (and answers nothing), unless its holder is downloading first:
    // then the lock is not taken and the answer is that update.
    std::optional<Update> lock_unless_downloading();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held {false};
    std::optional<Update> m_download;
};

// The update state, a managed value (`app.managed<Pending>()`).
struct Pending {
    // The update found by the last `check_update` that found one; `install_update` takes it out.
    std::mutex checked_mutex;
    std::optional<Update> checked_update;
    UpdateLock update_lock;
    // The version installed in place that runs after the next restart; never cleared.
    std::mutex ready_mutex;
    std::optional<std::string> ready_version;

    std::optional<std::string> ready()
    {
        std::lock_guard lock(ready_mutex);
        return ready_version;
    }
    std::optional<Update> take_checked()
    {
        std::lock_guard lock(checked_mutex);
        auto update = std::move(checked_update);
        checked_update.reset();
        return update;
    }
};

// Reads the setting `autoUpdate`.
using AutoUpdateReader = std::function<Result<bool>(App&)>;
// `autoUpdate` of the stored settings.
Result<bool> read_auto_update_setting(App& app);

// At process start: the updater's options from the build-time configuration and the running program.
void configure_updater(App& app, const UpdaterConfig& config);

// The background task: a pass now, then every six hours while `autoUpdate` is on (off: the setting is
// only read again at each wake-up); it ends once a version waits for a restart.
void start_update_task(App& app, AutoUpdateReader read_auto_update = read_auto_update_setting);
// One wake-up of that task (runs on the calling thread, schedules the next).
void update_task(App& app, const AutoUpdateReader& read_auto_update);

// {"state": "upToDate"}, {"state": "available", "version"} or {"state": "ready", "version"}; a build
// without an update address or key answers {"state": "development"} at once: it does not update itself.
// While an update is being downloaded it answers at once that this version is available, and keeps it
// for `install_update`.
Result<Json> check_update(App& app);
// Downloads, verifies and installs the update of the last check (with "quorvane://update-progress"),
// then waits until no run holds the microphone, claims it and restarts. Returns only on failure, or
// when the restart returns (an injected exec in tests).
Result<Json> install_update(App& app);
// The version waiting for a restart, as a JSON string, or null.
Json pending_update(App& app);

// "quorvane://update-progress" with a percentage, or null while the size is unknown.
void emit_update_progress(App& app, std::optional<int> percent);

// Restarts into the installed program now: the restart steps, the log flush, then exec, on the main
// thread (a caller on another thread waits there). The microphone must already be claimed.
void restart_for_update(App& app);
// `restart_to_update` and the tray's update item: claims the microphone (at once when it is free, else
// from a task that re-tests it every 300 ms) and then restarts. Returns at once when it has to wait.
void restart_when_microphone_free(App& app);
// Claims `AppState::mic_busy` if no run holds it.
bool claim_microphone(AppState& state);

void register_update_commands(CommandTable& table);

}  // namespace qv
