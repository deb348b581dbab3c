/*
 * Keeps a socket's outstanding completions in a map keyed by sequence under one mutex. Completions
 * are always taken out under the lock and run after it is released. It also counts answered and
 * stray responses and tracks the current run of consecutive strays. A flooding peer therefore
 * produces at most kLoggedStrays lines plus one summary when the run ends, whether by an answer,
 * RunAllCallback or destruction.
 */
#include "common/network/socket/safe_response_callback.h"

#include <exception>
#include <utility>

#include "common/farrow_log.h"

namespace dongle {

// Logs the summary of a stray run that is still open.
SafeResponseCallback::~SafeResponseCallback()
{
    EndStrayRun();
    FARROW_LOG(Logi, "socket callbacks release");
}

// A null completion is rejected. A duplicate sequence replaces the older completion, which is
// destroyed without running.
void SafeResponseCallback::PushCallback(uint32_t sequence, Completion completion)
{
    if (!completion) {
        FARROW_LOG(Loge, "push null callback");
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = callbacks_.find(sequence);
    if (it != callbacks_.end()) {
        FARROW_LOG(Loge, "will erase last callback, sequence: {}", sequence);
        it->second = std::move(completion);
        return;
    }
    callbacks_.emplace(sequence, std::move(completion));
}

// Example: seven strays in a row log runs 1 to 5, and run 5 adds the warning; runs 6 and 7 are
// only counted. The next answer's EndStrayRun then logs 7 with 2 not logged.
void SafeResponseCallback::RunCallback(uint32_t sequence, std::shared_ptr<ResponsePackage> response)
{
    Completion completion;
    uint64_t run = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = callbacks_.find(sequence);
        if (it != callbacks_.end()) {
            completion = std::move(it->second);
            callbacks_.erase(it);
        }
        if (completion) {
            ++tally_.answered;
        } else {
            ++tally_.strays;
            run = ++stray_run_;
        }
    }
    if (!completion) {
        // A peer may send millions of these: the first few tell the story.
        if (run <= kLoggedStrays) {
            FARROW_LOG(Loge, "call back is null");
        }
        if (run == kLoggedStrays) {
            FARROW_LOG(Logw, "more responses for no request from this peer are counted, not logged");
        }
        return;
    }
    // Ends the run before the completion runs, outside the lock.
    EndStrayRun();
    completion(std::move(response));
}

void SafeResponseCallback::EndStrayRun()
{
    uint64_t run = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        run = std::exchange(stray_run_, 0);
    }
    if (run > kLoggedStrays) {
        FARROW_LOG(Logw, "call back is null: {} responses for no request in a row, {} of them not logged", run,
                   run - kLoggedStrays);
    }
}

SafeResponseCallback::Tally SafeResponseCallback::Received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tally_;
}

bool SafeResponseCallback::OnlyStraysSince(const Tally& before)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // True only if at least one stray and no answer arrived since before was taken.
    return tally_.strays > before.strays && tally_.answered == before.answered;
}

void SafeResponseCallback::RunAllCallback(const std::shared_ptr<ResponsePackage>& response)
{
    // The connection ends (or its requests are given up): so does a run of strays.
    EndStrayRun();
    std::map<uint32_t, Completion> taken;
    FARROW_LOG(Logi, "get all callback, wait mutex");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        FARROW_LOG(Logi, "get all callback");
        try {
            // Swapping empties the table in one step, so completions pushed by running completions
            // land in the fresh table and are not run now.
            taken.swap(callbacks_);
        } catch (const std::exception& e) {
            FARROW_LOG(Loge, "swap AllCallback crash: {}", e.what());
        }
    }
    FARROW_LOG(Logi, "run all callback");
    for (auto& entry : taken) {
        entry.second(response);
    }
    FARROW_LOG(Logi, "run all callback end, count: {}", taken.size());
}

size_t SafeResponseCallback::Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_.size();
}

}  // namespace dongle
