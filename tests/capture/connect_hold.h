// Holds a connect(2) to one chosen IPv4 address and port inside the call, as
// if the connecting thread were descheduled just before it, until the socket
// is shut down or a cap passes. Lets a test put a shutdown into the gap
// between taking a socket and connecting it. Linked only into the program
// whose connects it watches; disarmed it changes nothing.
#pragma once

#include <cstdint>
#include <string>

namespace connect_hold {

void Arm(const std::string& ipv4, std::uint16_t port);
void Disarm();
// True once an armed connect has been entered.
bool Entered();
// True when the held socket was shut down while held.
bool ShutDownWhileHeld();

}  // namespace connect_hold
