// Waiting in tests for a condition that another thread makes true: polled, with a generous limit so that
// a busy machine is slow rather than failing.
#pragma once

#include <chrono>
#include <thread>

namespace qv::test {

// Polls `condition` until it holds; false if it still does not after `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qv::test
