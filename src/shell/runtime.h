// The async runtime of the shell: a worker pool for command bodies and background tasks, a blocking pool
// for the pasteboard, credential-store calls and permission probes, timers, and the hand-off of work to
// the GTK main thread. Owned by the running application (ShellApp); tests build one of their own.
#pragma once

#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "result.h"

namespace qv::shell {

// A pool that starts another thread whenever a task arrives and no thread is idle, up to `max_threads`.
// Tasks here may block for minutes (a stop request waits for the transcription and the paste), so a
// fixed pool could run out of threads while every one of them waits for a task still queued behind it.
// Threads left idle for `idle_limit` end, except `keep_warm` of them.
class ElasticPool {
public:
    ElasticPool(std::string name, std::size_t keep_warm, std::size_t max_threads,
                std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    void post(std::function<void()> task);
    std::size_t thread_count();
    // Drops what is queued, refuses what comes later and waits for the running tasks to end.
    void stop();

private:
    void worker_loop();

    std::string m_name;
    std::size_t m_keep_warm;
    std::size_t m_max_threads;
    std::chrono::milliseconds m_idle_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_exited;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_threads {0};
    std::size_t m_idle {0};
    bool m_stopping {false};
};

// Work handed to the GTK main thread: queued in FIFO order and run from one idle source, or at once
// when the caller already is the main thread.
class MainThread {
public:
    // The calling thread becomes the main thread.
    MainThread();
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool is_current() const { return std::this_thread::get_id() == m_id; }
    // At once when called on the main thread; else queued without waiting. Fails once the loop has closed.
    Result<void> dispatch(std::function<void()> task);
    // Runs `task` on the main thread and waits at most `limit`. A task that has not started by then is
    // dropped (its captures may refer to the caller's frame) and the call fails with
    // "the main thread did not answer in time"; a task that has started is waited for.
    Result<void> run(std::function<void()> task, std::chrono::milliseconds limit);
    // No task is taken any more (the main loop is ending).
    void close();

private:
    static int drain(void* self);
    void run_queued();

    std::thread::id m_id;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    unsigned m_source {0};
    bool m_closed {false};
};

// Workers, the blocking pool and timers (asio steady timers on a timer thread of their own; a timer
// that falls due runs its task on a worker).
class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> task);
    void run_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Ends the pools, the workers' first: a task still running there may hand work to the blocking
    // pool, which takes it until the workers are done. Then the timers.
    void stop();
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

    ElasticPool& workers() { return m_workers; }

private:
    ElasticPool m_workers;
    ElasticPool m_blocking;
    asio::io_context m_timers;
    asio::executor_work_guard<asio::io_context::executor_type> m_timer_guard;
    std::thread m_timer_thread;
};

}  // namespace qv::shell
