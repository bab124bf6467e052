// FakeApp: the application handle for tests. Records every event and window/tray call, runs spawned
// tasks on real threads (joined by wait_idle or at destruction), runs "main thread" work inline, and
// keeps a hand-driven clock for run_after.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"

namespace qv::test {

struct RecordedEvent {
    std::string target;  // "*" for every window, else the window label
    std::string name;
    Json payload;
};

class FakeApp : public App {
public:
    FakeApp();
    ~FakeApp() override;

    AppState& state() override { return m_state; }

    void emit(std::string_view event, const Json& payload) override;
    void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;
    void listen(std::string_view event, std::function<void(const Json& payload)> listener) override;

    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> task) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    std::chrono::steady_clock::time_point now() override;
    Result<void> dispatch_to_main_thread(std::function<void()> task) override;
    Result<void> run_on_main_thread(std::function<void()> task, std::chrono::milliseconds limit) override;

    void show_main_window() override { record_call("show_main_window"); }
    void hide_main_window() override { record_call("hide_main_window"); }
    void show_overlay() override { record_call("show_overlay"); }
    void hide_overlay() override { record_call("hide_overlay"); }
    void set_main_window_title() override { record_call("set_main_window_title"); }
    void set_tray_icon(TrayIcon icon) override
    {
        record_call(icon == TrayIcon::Recording ? "tray_icon:recording" : "tray_icon:idle");
    }
    void relabel_tray() override { record_call("relabel_tray"); }
    void quit(int exit_code) override { record_call("quit:" + std::to_string(exit_code)); }
    void add_tray_update_item() override { record_call("add_tray_update_item"); }
    Result<void> register_shortcuts() override;
    // What register_shortcuts answers from now on (success by default).
    void set_register_shortcuts_result(std::function<Result<void>()> result);

    // Moves the clock forward, running every timer that falls due, in due order, on this thread.
    void advance(std::chrono::milliseconds by);
    std::size_t pending_timers();
    // Waits until every spawned task has ended (at most `limit`); false on time-out.
    bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(30));

    std::vector<RecordedEvent> events();
    std::vector<RecordedEvent> events_named(std::string_view name);
    std::vector<std::string> calls();
    void clear_records();

protected:
    std::shared_ptr<void> managed_value(std::type_index type, const std::function<std::shared_ptr<void>()>& make) override;

private:
    void record_call(std::string call);
    void run_task(std::function<void()> task);

    AppState m_state;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<RecordedEvent> m_events;
    std::vector<std::string> m_calls;
    std::multimap<std::string, std::function<void(const Json&)>, std::less<>> m_listeners;
    std::vector<std::thread> m_threads;
    std::map<std::type_index, std::shared_ptr<void>> m_managed;
    std::function<Result<void>()> m_register_shortcuts;
    int m_running {0};
    std::chrono::steady_clock::time_point m_now;
    std::uint64_t m_timer_seq {0};
    std::multimap<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, std::function<void()>> m_timers;
};

}  // namespace qv::test
