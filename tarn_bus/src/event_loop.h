// FIFO task queue served by one thread ("Tarnbus::EventLoop"). Tasks run one
// at a time in posting order; one that runs longer than 500 ms is reported.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "watchdog_timer.h"

namespace Mq {

class EventLoop {
public:
    using Task = std::function<void()>;

    EventLoop();
    // Stops the loop if the owner has not.
    ~EventLoop();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void Start();
    // Wakes the loop thread; tasks posted after Stop are dropped.
    void Post(Task task);
    // Lets the running task finish, drops the queued ones and joins the thread.
    void Stop();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stop_ = false;
    WatchdogTimer watchdog_;
    std::thread thread_;
};

}  // namespace Mq
