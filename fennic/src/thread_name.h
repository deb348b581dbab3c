// Per-thread record of the name given through SetCurrentThreadName.
#pragma once

#include <cstddef>

namespace fennic {

class ThreadName {
public:
    static constexpr std::size_t kMaxRecorded = 63;

    // Keeps the first 63 bytes for the log lines and names the OS thread.
    static void Set(const char* name);
    // The recorded name of the calling thread, "" when never named.
    static const char* Current();
};

}  // namespace fennic
