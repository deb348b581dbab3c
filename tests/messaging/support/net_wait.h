// Loopback port helpers for tests.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// A TCP port on `address` that nobody listened on a moment ago.
int FreeLoopbackPort(const std::string& address = "127.0.0.1");
// True once a TCP connection to address:port succeeds within `timeout`.
bool WaitForPort(const std::string& address, int port, std::chrono::milliseconds timeout);

}  // namespace testsupport
