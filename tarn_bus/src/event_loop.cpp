/*
 * Runs posted tasks one by one on a single worker thread, in posting order; mutex_ guards the
 * queue, the stop flag and the thread handle. Stop is final: stop_ is never cleared, so Start
 * after Stop does nothing.
 */
#include "event_loop.h"

#include <chrono>

#include "fennic/fennic.h"
#include "log.h"

namespace Mq {
namespace {

constexpr std::chrono::milliseconds kSlowHandler{500};

void Timeout()
{
    TARN_LOG(Logw, "handler call: spend time more than 500ms");
}

}  // namespace

EventLoop::EventLoop()
{
    TARN_LOG(Logd, "EventLoop create!");
}

EventLoop::~EventLoop()
{
    Stop();
    TARN_LOG(Logd, "EventLoop destory!");
}

void EventLoop::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable() || stop_) {
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

void EventLoop::Post(Task task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) {
            return;
        }
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void EventLoop::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
        // The thread is moved out under the lock but joined only after the lock is released,
        // because Run needs the mutex to see stop_ and leave.
        thread = std::move(thread_);
    }
    wake_.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

void EventLoop::Run()
{
    fennic::v3::SetCurrentThreadName("Tarnbus::EventLoop");
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        // Posting wakes us, so an idle loop costs nothing and a message is
        // handled as soon as it is deciphered.
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) {
            break;
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released while a task runs. This lets the task call Post without
        // deadlocking, and Stop waits only for this one task.
        lock.unlock();
        watchdog_.Arm(kSlowHandler, Timeout);
        task();
        watchdog_.Cancel();
        // The task's captured objects are destroyed here, before the mutex is taken again.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace Mq
