// The runtime: pools that blocked tasks cannot starve, timers, and the hand-off to the main thread.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "shell/runtime.h"
#include "support/eventually.h"
#include "support/main_loop.h"

namespace {

using namespace std::chrono_literals;
using qv::shell::MainThread;
using qv::shell::Runtime;
using qv::test::eventually;
using qv::test::pump_until;

TEST(Runtime, tasks_that_block_never_starve_the_others)
{
    Runtime runtime;
    // Far more tasks wait than a fixed pool would have threads; only the last one releases them.
    constexpr int waiting = 64;
    std::latch release(1);
    std::atomic<int> finished {0};
    for (int i = 0; i < waiting; ++i)
        runtime.spawn([&] {
            release.wait();
            ++finished;
        });
    runtime.spawn([&] { release.count_down(); });
    EXPECT_TRUE(eventually([&] { return finished == waiting; })) << finished << " of " << waiting << " finished";

    // The blocking pool is separate: a blocked worker does not hold up a blocking task, nor the reverse.
    std::atomic<bool> blocking_ran {false};
    std::latch worker_release(1);
    runtime.spawn([&] { worker_release.wait(); });
    runtime.spawn_blocking([&] { blocking_ran = true; });
    EXPECT_TRUE(eventually([&] { return blocking_ran.load(); }));
    worker_release.count_down();
}

TEST(Runtime, timers_fall_due_in_order_of_their_delays_on_a_worker)
{
    Runtime runtime;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> order;
    auto caller = std::this_thread::get_id();
    std::atomic<bool> on_caller {false};
    auto start = Runtime::now();
    for (int delay : {90, 30, 60})
        runtime.run_after(std::chrono::milliseconds(delay), [&, delay] {
            if (std::this_thread::get_id() == caller) on_caller = true;
            std::lock_guard lock(mutex);
            order.push_back(delay);
            cv.notify_all();
        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int> {30, 60, 90}));
    EXPECT_GE(Runtime::now() - start, 90ms);
    EXPECT_FALSE(on_caller);
}

TEST(MainThreadHandoff, runs_inline_on_the_main_thread_and_in_order_from_others)
{
    MainThread main;
    bool inline_ran = false;
    ASSERT_TRUE(main.dispatch([&] { inline_ran = true; }));
    EXPECT_TRUE(inline_ran) << "a dispatch on the main thread did not run before returning";

    std::vector<int> order;
    std::thread([&] {
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(main.dispatch([&order, i] { order.push_back(i); }));
    }).join();
    EXPECT_TRUE(order.empty()) << "queued work ran outside the main loop";
    ASSERT_TRUE(pump_until([&] { return order.size() == 200; }));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);

    main.close();
    auto refused = std::async(std::launch::async, [&] { return main.dispatch([] {}); }).get();
    EXPECT_FALSE(refused);
}

TEST(MainThreadHandoff, a_waiting_caller_gets_the_answer_or_gives_up_at_its_limit)
{
    MainThread main;
    // The main loop runs: the caller gets its answer.
    std::atomic<bool> answered {false};
    std::thread caller([&] {
        int value = 0;
        auto done = main.run([&] { value = 7; }, 30s);
        answered = done.ok() && value == 7;
    });
    ASSERT_TRUE(pump_until([&] { return answered.load(); }));
    caller.join();

    // The main loop is busy: the caller gives up, and the dropped task never runs later.
    std::atomic<bool> ran {false};
    auto late = std::async(std::launch::async, [&] { return main.run([&] { ran = true; }, 100ms); }).get();
    ASSERT_FALSE(late);
    EXPECT_EQ(qv::error_message(late.error()), "the main thread did not answer in time");
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(ran);

    // On the main thread it runs at once.
    bool here = false;
    ASSERT_TRUE(main.run([&] { here = true; }, 1ms));
    EXPECT_TRUE(here);
}

}  // namespace
