/*
 * Runs a one-shot deadline on a thread of its own. Arm stores the deadline and callback under
 * mutex_ and wakes Run. Run waits for the deadline, then fires the callback with the lock
 * released, unless the timer was cancelled, re-armed or stopped in the meantime. The destructor
 * sets stop_ and joins the thread, so a callback already running finishes first.
 */
#include "watchdog_timer.h"

#include "log.h"

namespace Mq {

WatchdogTimer::WatchdogTimer()
{
    TARN_LOG(Logd, "WatchdogTimer create!");
    thread_ = std::thread([this] { Run(); });
}

WatchdogTimer::~WatchdogTimer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // armed_ is cleared too, so a wake during teardown cannot fire the callback.
        armed_ = false;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    TARN_LOG(Logd, "WatchdogTimer destory!");
}

void WatchdogTimer::Arm(std::chrono::milliseconds after, std::function<void()> on_fire)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        deadline_ = std::chrono::steady_clock::now() + after;
        on_fire_ = std::move(on_fire);
    }
    wake_.notify_one();
}

void WatchdogTimer::Cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // No notify: the timer thread finds the flag cleared when it wakes.
    armed_ = false;
}

void WatchdogTimer::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (!armed_) {
            wake_.wait(lock);
            continue;
        }
        const auto deadline = deadline_;
        wake_.wait_until(lock, deadline);
        // Wakes may be spurious or caused by Arm, so firing needs the same deadline, still armed
        // and reached. For example, armed for 100 ms and re-armed for 500 ms at 50 ms: the wait
        // wakes, finds a new deadline_, and loops to wait for it.
        if (stop_ || !armed_ || deadline_ != deadline || std::chrono::steady_clock::now() < deadline) {
            continue;
        }
        armed_ = false;
        auto on_fire = std::move(on_fire_);
        on_fire_ = nullptr;
        // The lock is released so the callback may call Arm or Cancel without deadlocking.
        lock.unlock();
        if (on_fire) {
            on_fire();
        }
        lock.lock();
    }
}

}  // namespace Mq
