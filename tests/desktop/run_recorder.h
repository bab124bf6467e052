// Stands in for the dictation run: records which run operation the shortcuts called, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "desktop.h"

namespace qv::test {

class RunRecorder {
public:
    // Fills the app's RunControl with recorders of "start", "finish", "cancel" and "toggle".
    void install(App& app)
    {
        auto& control = app.managed<RunControl>();
        control.start_run = record("start");
        control.finish_run = record("finish");
        control.cancel_run = record("cancel");
        control.toggle_run = record("toggle");
    }
    // Waits (up to 10 s) until `count` calls were made.
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls.size() >= count; });
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    RunControl::Operation record(const char* name)
    {
        return [this, name](App&) -> Result<void> {
            std::lock_guard lock(m_mutex);
            m_calls.emplace_back(name);
            m_changed.notify_all();
            return {};
        };
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

}  // namespace qv::test
