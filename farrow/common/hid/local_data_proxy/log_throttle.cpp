/*
 * Grants at most one true per 10 s window: each caller tries to swap its steady-clock time into
 * last_ms_, and only the caller whose swap lands wins; a failed swap reloads last, and the loop
 * ends with false once another caller's newer time makes it no longer due.
 */
#include "common/hid/local_data_proxy/log_throttle.h"

#include <chrono>

namespace dongle {

namespace {

constexpr int64_t kIntervalMs = 10000;

bool Due(int64_t last, int64_t now)
{
    return last == INT64_MIN || now - last >= kIntervalMs;
}

}  // namespace

bool LogThrottle::Acquire()
{
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int64_t last = last_ms_.load();
    while (Due(last, now)) {
        if (last_ms_.compare_exchange_weak(last, now)) {
            return true;
        }
    }
    return false;
}

}  // namespace dongle
