// The bridge's side of an MQTT connection: connecting to a broker and the
// wake-up socket pair, on the USB network stack bridge's sockets. The
// diagnostic lines go to standard output, as libmosquitto's own network
// layer printed them in this mode.
#pragma once

#include <string>

namespace Mq {

// Connects a non-blocking bridge socket to ip:port, waiting at most one
// second. The socket, or -1. `ip` must be a dotted IPv4 address: the bridge
// has no name lookup.
int LwipConnectBroker(const std::string& ip, int port);

// Two connected non-blocking bridge sockets on the bridge's loopback; writing
// a byte to `write_end` makes `read_end` readable. False when the bridge
// cannot make them.
bool LwipSocketPair(int* read_end, int* write_end);

}  // namespace Mq
