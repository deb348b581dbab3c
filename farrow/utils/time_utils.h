// Milliseconds on the steady clock, for measuring waits and spacing log lines.
#pragma once

#include <chrono>
#include <cstdint>

namespace dongle {

inline int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace dongle
