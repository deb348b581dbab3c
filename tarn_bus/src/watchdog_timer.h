// One-shot timer on a thread of its own; the event loop arms it around each
// task to notice slow handlers without interrupting them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Mq {

class WatchdogTimer {
public:
    WatchdogTimer();
    ~WatchdogTimer();

    WatchdogTimer(const WatchdogTimer&) = delete;
    WatchdogTimer& operator=(const WatchdogTimer&) = delete;

    // Replaces any armed deadline. on_fire runs on the timer thread.
    void Arm(std::chrono::milliseconds after, std::function<void()> on_fire);
    void Cancel();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool stop_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::function<void()> on_fire_;
    std::thread thread_;
};

}  // namespace Mq
