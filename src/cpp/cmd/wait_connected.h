// How a job waits for its broker connection before its first message: the
// connection is set up in the background and is not there at once.
#pragma once

#include <functional>

struct ConnectWait {
    bool connected = false;
    // Checks made, the first one included.
    int checks = 0;
    // Left early because `stop` said so.
    bool stopped = false;
};

// Checks `is_connected` up to `checks` times with `pause_ms` between two
// checks (none after the last). Before each pause `stop`, when given, may end
// the wait. Blocks the calling thread.
ConnectWait WaitConnected(const std::function<bool()>& is_connected, int checks, unsigned long pause_ms,
                          const std::function<bool()>& stop = nullptr);
