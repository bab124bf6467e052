/*
 * Runs work on the shell's threads: tasks on two growing pools, delayed tasks through a timer
 * thread, and tasks for GTK through an idle source on the main thread. A delayed task waits on the
 * timer thread and is then posted to the workers, so it does not hold up other timers. Each pool
 * and the main thread's queue has a mutex of its own for its queue and counters, let go of while a
 * task runs. What a task throws ends in run_guarded, which logs it.
 */
#include "shell/runtime.h"

#include <glib.h>
#include <pthread.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <memory>

#include "log.h"
#include "shell/callback_guard.h"

namespace qv::shell {

namespace {
constexpr std::string_view runtime_target = "quorvane_lib::runtime";

void run_guarded(const std::function<void()>& task, std::string_view where)
{
    // A task that throws must not take the pool's thread (or the process) with it.
    try {
        task();
    } catch (const std::exception& e) {
        log::error(runtime_target, "a task on the {} ended with an exception: {}", where, e.what());
    } catch (...) {
        log::error(runtime_target, "a task on the {} ended with an exception", where);
    }
}
}  // namespace

ElasticPool::ElasticPool(std::string name, std::size_t keep_warm, std::size_t max_threads,
                         std::chrono::milliseconds idle_limit)
    : m_name(std::move(name)), m_keep_warm(keep_warm), m_max_threads(max_threads), m_idle_limit(idle_limit)
{
}

ElasticPool::~ElasticPool()
{
    stop();
}

// The threads are detached, so the count of threads stands in for a join. A task must not stop its
// own pool: its thread stays counted and the wait would not end. A second call returns at once.
void ElasticPool::stop()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_queue.clear();
    m_wake.notify_all();
    m_exited.wait(lock, [this] { return m_threads == 0; });
}

// The idle count is compared with the queue's length: with one idle thread that has not woken yet
// and one task queued, a second task gives 1 >= 2, so a new thread starts for it.
void ElasticPool::post(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_queue.push_back(std::move(task));
    // Every queued task needs an idle thread of its own; start one when there are fewer.
    if (m_idle >= m_queue.size() || m_threads >= m_max_threads) {
        m_wake.notify_one();
        return;
    }
    ++m_threads;
    ++m_idle;  // counted idle until it takes its first task
    try {
        std::thread(&ElasticPool::worker_loop, this).detach();
    } catch (const std::system_error& e) {
        --m_threads;
        --m_idle;
        log::error(runtime_target, "could not start a thread for the {}: {}", m_name, e.what());
        m_wake.notify_one();
    }
}

std::size_t ElasticPool::thread_count()
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void ElasticPool::worker_loop()
{
    // Linux refuses a thread name above 15 characters.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    while (true) {
        bool woke = m_wake.wait_for(lock, m_idle_limit, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) break;
        if (!woke) {
            // With keep_warm 4 and 5 idle threads, the first to time out leaves 4 behind; the next
            // finds 4 > 4 false and waits on.
            if (m_threads > m_keep_warm) break;
            continue;
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        --m_idle;
        lock.unlock();
        run_guarded(task, m_name);
        task = nullptr;  // its captures go before the thread counts as idle again
        lock.lock();
        ++m_idle;
    }
    --m_idle;
    --m_threads;
    // Notified with the lock held, so that stop() cannot return, and the pool be destroyed, before
    // this detached thread has finished with m_exited.
    m_exited.notify_all();
}

MainThread::MainThread() : m_id(std::this_thread::get_id()) {}

MainThread::~MainThread()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    if (m_source != 0) g_source_remove(m_source);
    m_source = 0;
    m_queue.clear();
}

Result<void> MainThread::dispatch(std::function<void()> task)
{
    if (is_current()) {
        run_guarded(task, "main thread");
        return {};
    }
    std::lock_guard lock(m_mutex);
    if (m_closed) return AppError::shell("could not reach the main thread: the event loop has ended");
    m_queue.push_back(std::move(task));
    // One source serves the whole queue until run_queued takes it, so tasks keep their order.
    if (m_source == 0) m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::drain, this, nullptr);
    return {};
}

int MainThread::drain(void* self)
{
    shielded("the main thread's queue", [&] { static_cast<MainThread*>(self)->run_queued(); });
    return G_SOURCE_REMOVE;
}

void MainThread::run_queued()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        m_source = 0;
        // Taken out in one go, so that the tasks run without the lock and other threads can queue
        // more meanwhile.
        batch.swap(m_queue);
    }
    for (auto& task : batch) run_guarded(task, "main thread");
}

void MainThread::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

Result<void> MainThread::run(std::function<void()> task, std::chrono::milliseconds limit)
{
    if (is_current()) {
        run_guarded(task, "main thread");
        return {};
    }
    struct Handoff {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool started {false};
        bool done {false};
        bool abandoned {false};
        std::function<void()> task;
    };
    // Shared, because a caller that gives up returns while the queued lambda still holds the
    // handoff.
    auto handoff = std::make_shared<Handoff>();
    handoff->task = std::move(task);
    auto queued = dispatch([handoff] {
        {
            std::lock_guard lock(handoff->mutex);
            if (handoff->abandoned) return;
            handoff->started = true;
        }
        run_guarded(handoff->task, "main thread");
        std::lock_guard lock(handoff->mutex);
        handoff->task = nullptr;
        handoff->done = true;
        handoff->done_cv.notify_all();
    });
    if (!queued) return queued;
    std::unique_lock lock(handoff->mutex);
    if (handoff->done_cv.wait_for(lock, limit, [&] { return handoff->done; })) return {};
    if (!handoff->started) {
        handoff->abandoned = true;
        handoff->task = nullptr;
        return AppError::shell("the main thread did not answer in time");
    }
    handoff->done_cv.wait(lock, [&] { return handoff->done; });
    return {};
}

Runtime::Runtime()
    : m_workers("qv-worker", 4, 512),
      m_blocking("qv-blocking", 1, 512),
      m_timer_guard(asio::make_work_guard(m_timers)),
      m_timer_thread([this] {
          pthread_setname_np(pthread_self(), "qv-timers");
          m_timers.run();
      })
{
}

Runtime::~Runtime()
{
    stop();
}

void Runtime::stop()
{
    m_workers.stop();
    m_blocking.stop();
    m_timer_guard.reset();
    // Makes run() return even with timers pending, whose tasks then do not run.
    m_timers.stop();
    if (m_timer_thread.joinable()) m_timer_thread.join();
}

void Runtime::spawn(std::function<void()> task)
{
    m_workers.post(std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task)
{
    m_blocking.post(std::move(task));
}

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    asio::post(m_timers, [this, delay, task = std::move(task)]() mutable {
        // Made on the timer thread, as asio timers are not safe to share between threads. The
        // handler holds the timer, which would otherwise be cancelled on leaving this scope.
        auto timer = std::make_shared<asio::steady_timer>(m_timers, delay);
        timer->async_wait([this, timer, task = std::move(task)](const std::error_code& ec) mutable {
            if (!ec) m_workers.post(std::move(task));
        });
    });
}

}  // namespace qv::shell
