// Waiting in tests: for a condition that another thread makes true, with a generous limit, and for the
// interface language to be put back after a test changes it.
#pragma once

#include <chrono>
#include <thread>

#include "language.h"

namespace qv::test {

// Polls `condition` until it holds; false if it still does not after `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Restores the interface language when the test ends.
struct LanguageGuard {
    Language saved = ui_language();
    ~LanguageGuard() { set_ui_language(saved); }
};

}  // namespace qv::test
