// Where a socket-mode dongle's package server is reached: by default at the dongle's
// address on its USB network link; HOST[:PORT] texts (MARLIX_DONGLE_ENDPOINT, the
// command line) replace it for tests and lab set-ups.
#pragma once

#include <cstdint>
#include <string>

namespace dongle {

inline constexpr char kDefaultDongleAddress[] = "192.168.244.253";
// The dongle's package server port.
inline constexpr uint16_t kDonglePackagePort = 20001;
inline constexpr char kDongleEndpointVariable[] = "MARLIX_DONGLE_ENDPOINT";

// HOST or HOST:PORT; an IPv6 host goes in brackets when a port follows ("[::1]:7"), and a
// text with several colons is a host alone. The port defaults to kDonglePackagePort.
// False (address and port untouched) when malformed; the host is not checked further.
bool ParseDongleEndpoint(const std::string& text, std::string& address, uint16_t& port);

}  // namespace dongle
