// Gate: lets a test hold another thread at a chosen point and know when it got there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::test {

// Holds a call (of a fake backend, a test server's handler) until released; tells the test when a call
// is waiting.
class Gate {
public:
    void hold();
    void release();
    // Called by the backend: waits while the gate is held.
    void pass();
    // Waits until a call is held at the gate (at most `limit`).
    bool wait_entered(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held {false};
    int m_waiting {0};
};

}  // namespace qv::test
