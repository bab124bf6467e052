// Waiting in tests on the GTK main thread: the default main loop must run for the awaited thing to happen.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace qv::test {

// Runs the default main context until `done` holds; false when `limit` passes first.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

}  // namespace qv::test
