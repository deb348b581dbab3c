// Several socket-mode dongles answer at the same address, each on its own USB network
// link; a connection to one must leave through that dongle's own network interface.
// The interface is the one of the same USB device as the dongle's HID interface.
#pragma once

#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>

namespace dongle {

// The network interface of the USB device behind a dongle id, as BindToLinkInterface
// takes it (Linux: the interface name; Windows: the adapter's interface index); "" when
// the device has none (or the id names no USB device).
std::string FindLinkInterface(const std::string& dongle_id);

// Before connecting: every packet of the socket goes out through that interface,
// whatever the route to the address says.
std::error_code BindToLinkInterface(asio::ip::tcp::socket::native_handle_type socket, const std::string& link,
                                    bool ipv6);

}  // namespace dongle
