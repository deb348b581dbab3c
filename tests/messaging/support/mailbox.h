// Collects texts handed over by subscription handlers, for tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace testsupport {

class Mailbox {
public:
    std::function<void(std::string)> Handler()
    {
        return [this](std::string text) { Put(std::move(text)); };
    }

    void Put(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(std::move(text));
        changed_.notify_all();
    }

    // Takes the oldest text; false when none arrives within `timeout`.
    bool Take(std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return !texts_.empty(); })) {
            return false;
        }
        text = std::move(texts_.front());
        texts_.pop_front();
        return true;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> texts_;
};

}  // namespace testsupport
