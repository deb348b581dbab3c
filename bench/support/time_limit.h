// A benchmark's own time limit. When its peers never come up or a run hangs, the
// benchmark ends with a line that says what it was doing, instead of waiting until
// somebody kills it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

class TimeLimit {
public:
    // Counts from now. Past `limit` the process prints
    // "<name>: no result within N s (while <stage>)" on stderr and exits with 1;
    // children started through the test harness notice their parent is gone.
    TimeLimit(std::string name, std::chrono::seconds limit);
    // The benchmark ended in time.
    ~TimeLimit();

    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

    // What the benchmark does now, for the failure line.
    void Stage(const std::string& what);
    std::chrono::seconds Limit() const { return limit_; }

private:
    void Watch();

    const std::string name_;
    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::string stage_ = "starting";
    std::thread watcher_;
};

}  // namespace bench
