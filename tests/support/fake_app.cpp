/*
 * Keeps an application's events, calls, tasks and clock in memory behind one mutex, so that a test
 * can drive and inspect them. Spawned tasks run on threads of their own and are counted until they
 * end, while timers run only inside advance, on its caller's thread. Tasks, listeners and timers
 * are called with the mutex released, because it is not recursive and they may call back into this
 * object.
 */
#include "support/fake_app.h"

namespace qv::test {

FakeApp::FakeApp() : m_now(std::chrono::steady_clock::time_point {} + std::chrono::hours(1)) {}

FakeApp::~FakeApp()
{
    wait_idle(std::chrono::seconds(60));
    std::vector<std::thread> threads;
    {
        // A finishing task needs the mutex to count itself out, so the threads are moved out under
        // the lock and joined without it; joining while holding it could deadlock.
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

// Records the event before its listeners run, so whatever they emit in turn comes later in the
// record. Listeners run on the emitting thread, in the order they were added.
void FakeApp::emit(std::string_view event, const Json& payload)
{
    std::vector<std::function<void(const Json&)>> listeners;
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({"*", std::string(event), payload});
        auto [begin, end] = m_listeners.equal_range(event);
        for (auto it = begin; it != end; ++it) listeners.push_back(it->second);
    }
    for (auto& l : listeners) l(payload);
}

void FakeApp::emit_to(std::string_view window_label, std::string_view event, const Json& payload)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(window_label), std::string(event), payload});
}

void FakeApp::listen(std::string_view event, std::function<void(const Json&)> listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.emplace(std::string(event), std::move(listener));
}

void FakeApp::run_task(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    // Counted before the thread exists, so wait_idle cannot miss a task just spawned. A task that
    // spawns another raises the count before its own end lowers it, so it never touches zero in
    // between.
    ++m_running;
    m_threads.emplace_back([this, task = std::move(task)] {
        task();
        std::lock_guard inner(m_mutex);
        --m_running;
        m_idle.notify_all();
    });
}

void FakeApp::spawn(std::function<void()> task)
{
    run_task(std::move(task));
}

void FakeApp::spawn_blocking(std::function<void()> task)
{
    run_task(std::move(task));
}

void FakeApp::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_timers.emplace(std::make_pair(m_now + delay, m_timer_seq++), std::move(task));
}

std::chrono::steady_clock::time_point FakeApp::now()
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

Result<void> FakeApp::dispatch_to_main_thread(std::function<void()> task)
{
    task();
    return {};
}

Result<void> FakeApp::run_on_main_thread(std::function<void()> task, std::chrono::milliseconds)
{
    task();
    return {};
}

// Looks up the earliest timer afresh on each round, so one added by a running task still fires if
// it falls due in time. With a task that re-arms itself every 10 ms, advance(25 ms) runs it at 10
// and 20, leaves the one due at 30 and ends at 25. A timer due exactly at the target runs too.
void FakeApp::advance(std::chrono::milliseconds by)
{
    std::chrono::steady_clock::time_point target;
    {
        std::lock_guard lock(m_mutex);
        target = m_now + by;
    }
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_timers.begin();
            if (it == m_timers.end() || it->first.first > target) {
                m_now = target;
                return;
            }
            m_now = it->first.first;
            task = std::move(it->second);
            m_timers.erase(it);
        }
        task();
    }
}

std::size_t FakeApp::pending_timers()
{
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

bool FakeApp::wait_idle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this] { return m_running == 0; });
}

std::vector<RecordedEvent> FakeApp::events()
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<RecordedEvent> FakeApp::events_named(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    std::vector<RecordedEvent> out;
    for (const auto& e : m_events)
        if (e.name == name) out.push_back(e);
    return out;
}

std::vector<std::string> FakeApp::calls()
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeApp::clear_records()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
    m_calls.clear();
}

Result<void> FakeApp::register_shortcuts()
{
    record_call("register_shortcuts");
    std::function<Result<void>()> result;
    {
        std::lock_guard lock(m_mutex);
        result = m_register_shortcuts;
    }
    return result ? result() : Result<void> {};
}

void FakeApp::set_register_shortcuts_result(std::function<Result<void>()> result)
{
    std::lock_guard lock(m_mutex);
    m_register_shortcuts = std::move(result);
}

std::shared_ptr<void> FakeApp::managed_value(std::type_index type, const std::function<std::shared_ptr<void>()>& make)
{
    // The lock covers make as well, so two threads asking for one type get the same value; make
    // must therefore not call methods here that lock.
    std::lock_guard lock(m_mutex);
    auto& slot = m_managed[type];
    if (!slot) slot = make();
    return slot;
}

void FakeApp::record_call(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

}  // namespace qv::test
