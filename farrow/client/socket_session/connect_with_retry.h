// The update client's way of reaching a socket dongle: attempts of 1500 ms, 100 ms
// apart, until a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/network/tcp_client.h"

namespace dongle {

inline constexpr uint32_t kConnectAttemptMs = 1500;
inline constexpr std::chrono::milliseconds kConnectRetryPause{100};

// True once connected. False when the deadline passes (the host's network configuration
// is logged then) or when still_wanted (may be empty) says the dongle is gone; id names
// the dongle in the log. before_attempt (may be empty) runs before each attempt.
bool ConnectWithRetry(TcpClient& client, const std::string& ip, uint16_t port,
                      std::chrono::steady_clock::time_point deadline, const std::string& id,
                      const std::function<bool()>& still_wanted,
                      const std::function<void()>& before_attempt = std::function<void()>());

}  // namespace dongle
