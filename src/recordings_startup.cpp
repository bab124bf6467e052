/*
 * Runs the recordings tidy on a spawned worker and lets a quit stop it. Both functions share one
 * managed RecordingsTidy: the start marks it running, the worker clears that mark and signals when
 * done, and the ending call sets the stop flag and waits for the signal. The flag is not cleared
 * here, so a start that comes after it does nothing.
 */
#include "recordings_startup.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app.h"
#include "log.h"

namespace qv {

namespace {

struct RecordingsTidy {
    std::atomic<bool> stop {false};
    std::mutex mutex;
    std::condition_variable ended;
    bool running {false};
};

}  // namespace

void start_recordings_tidy(App& app, RecordingsSurvey survey)
{
    auto& tidy = app.managed<RecordingsTidy>();
    {
        std::lock_guard lock(tidy.mutex);
        if (tidy.stop.load()) return;
        // Set before the spawn, so a quit that comes before the worker begins still waits for it.
        tidy.running = true;
    }
    App* handle = &app;
    app.spawn([handle, &tidy, survey = std::move(survey)] {
        auto& app = *handle;
        constexpr auto announce_every = std::chrono::seconds(1);
        // One interval in the past, so the first batch is announced at once; a batch 0.4 s later
        // only sets the flag.
        auto last_announced = std::chrono::steady_clock::now() - announce_every;
        bool unannounced = false;
        auto on_batch = [&] {
            unannounced = true;
            auto now = std::chrono::steady_clock::now();
            if (now - last_announced < announce_every) return;
            emit_data_changed(app, "history");
            last_announced = now;
            unannounced = false;
        };
        auto pool = app.state().pool;
        if (auto tidied = tidy_recordings(*pool, survey, tidy.stop, on_batch); !tidied)
            log::warn("quorvane_lib::recordings", "could not tidy the recordings folder: {}",
                      error_message(tidied.error()));
        if (unannounced) emit_data_changed(app, "history");
        std::lock_guard lock(tidy.mutex);
        tidy.running = false;
        tidy.ended.notify_all();
    });
}

bool end_recordings_tidy(App& app, std::chrono::milliseconds limit)
{
    auto& tidy = app.managed<RecordingsTidy>();
    std::unique_lock lock(tidy.mutex);
    tidy.stop = true;
    return tidy.ended.wait_for(lock, limit, [&] { return !tidy.running; });
}

}  // namespace qv
