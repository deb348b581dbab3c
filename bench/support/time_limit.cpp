/*
 * Runs a watcher thread that waits on a condition variable for the destructor to set the done
 * flag. If the limit passes first, the thread reports the current stage on stderr and ends the
 * process at once.
 */
#include "time_limit.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

// watcher_ is declared last, so the thread starts only after name_, limit_, the mutex, done_ and
// stage_ are built; Watch reads them straight away.
TimeLimit::TimeLimit(std::string name, std::chrono::seconds limit)
    : name_(std::move(name)), limit_(limit), watcher_([this] { Watch(); })
{}

TimeLimit::~TimeLimit()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
    // join returns promptly because done_ was set under the lock, so the predicate wait in Watch
    // wakes and returns true.
    watcher_.join();
}

void TimeLimit::Stage(const std::string& what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = what;
}

void TimeLimit::Watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // With a predicate, wait_for ignores spurious wakeups; it returns false only when limit_ has
    // passed and done_ is still false.
    if (done_changed_.wait_for(lock, limit_, [this] { return done_; })) {
        return;
    }
    // Whatever the main thread is blocked in, the figures printed so far stay.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: no result within %lld s (while %s): a peer did not come up or a run hung\n",
                 name_.c_str(), static_cast<long long>(limit_.count()), stage_.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace bench
