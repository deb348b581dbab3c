// Lets one info line of a kind through per 10 s; the callers in between log at
// trace. Lock-free: several threads may ask at once and exactly one wins.
#pragma once

#include <atomic>
#include <cstdint>

namespace dongle {

class LogThrottle {
public:
    // True for the caller that may log at info now.
    bool Acquire();

private:
    std::atomic<int64_t> last_ms_{kNever};
    static constexpr int64_t kNever = INT64_MIN;
};

}  // namespace dongle
