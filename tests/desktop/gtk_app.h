// GtkTestApp: FakeApp with a real GTK main loop on a thread of its own standing in for the main thread,
// so that the GTK clipboard and main-thread hand-offs behave as in the application.
#pragma once

#include <atomic>
#include <thread>

#include "support/fake_app.h"

namespace qv::test {

class GtkTestApp : public FakeApp {
public:
    GtkTestApp();
    ~GtkTestApp() override;

    Result<void> dispatch_to_main_thread(std::function<void()> task) override;
    Result<void> run_on_main_thread(std::function<void()> task, std::chrono::milliseconds limit) override;

    bool on_main_thread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // Runs `task` on the main thread and waits for it without a limit.
    void on_main(std::function<void()> task);

private:
    std::thread m_thread;
};

}  // namespace qv::test
