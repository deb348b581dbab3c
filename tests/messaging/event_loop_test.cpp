// The wrapper's event loop on its own: order, one task at a time, stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "event_loop.h"

using namespace std::chrono_literals;

TEST(TarnBusEventLoop, RunsTasksOneAtATimeInPostingOrder)
{
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    std::promise<void> done;
    // Declared after what its tasks use, so it is joined before they go: the
    // last task still runs on after it has reported the end.
    Mq::EventLoop loop;
    loop.Start();
    constexpr int kTasks = 200;
    // Posted from two threads; each thread's own tasks must keep their order.
    auto poster = [&](int base) {
        for (int i = 0; i < kTasks / 2; ++i) {
            loop.Post([&, n = base + i] {
                if (++running > 1) {
                    ++overlap;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    order.push_back(n);
                    if (order.size() == kTasks) {
                        done.set_value();
                    }
                }
                --running;
            });
        }
    };
    std::thread a(poster, 0);
    std::thread b(poster, 1000);
    a.join();
    b.join();
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(overlap.load(), 0);
    int last_a = -1;
    int last_b = 999;
    for (int n : order) {
        int& last = n < 1000 ? last_a : last_b;
        EXPECT_GT(n, last);
        last = n;
    }
}

TEST(TarnBusEventLoop, StopDropsQueuedTasksAndLetsTheRunningOneFinish)
{
    Mq::EventLoop loop;
    loop.Start();
    std::promise<void> started;
    std::atomic<bool> release{false};
    std::atomic<bool> first_finished{false};
    std::atomic<int> later{0};
    loop.Post([&] {
        started.set_value();
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        first_finished = true;
    });
    for (int i = 0; i < 10; ++i) {
        loop.Post([&] { ++later; });
    }
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    std::thread stopper([&] { loop.Stop(); });
    std::this_thread::sleep_for(200ms);
    release = true;
    stopper.join();
    EXPECT_TRUE(first_finished);
    EXPECT_EQ(later.load(), 0);
    loop.Post([&] { ++later; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(later.load(), 0);
}
