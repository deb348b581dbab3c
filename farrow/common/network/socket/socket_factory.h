// Picks the connector for a dongle's communication mode.
#pragma once

#include <asio/io_context.hpp>

#include <memory>
#include <string>

#include "common/network/socket/i_tcp_connector.h"
#include "farrow/communication_mode.h"

namespace dongle {

// Socket: a connector on the host's stack for io_context, its sockets bound to the network
// interface link when one is given (FindLinkInterface). CoHid: one on the USB network
// stack bridge, when its stack runs (LwipManager). None (logged) otherwise.
std::unique_ptr<ITcpConnector> CreateConnector(CommunicationMode mode, asio::io_context& io_context,
                                               const std::string& link = std::string());

}  // namespace dongle
