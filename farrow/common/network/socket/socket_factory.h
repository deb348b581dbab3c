// Picks the connector for a dongle's communication mode.
#pragma once

#include <asio/io_context.hpp>

#include <functional>
#include <memory>

#include "common/network/socket/i_tcp_connector.h"
#include "farrow/communication_mode.h"

namespace dongle {

// What the USB network stack bridge offers the connectors: whether its stack runs, and
// a connector on it. The bridge installs it when it starts; until then mode CoHid
// finds the stack not initialised.
struct CoHidStack {
    std::function<bool()> is_inited;
    std::function<std::unique_ptr<ITcpConnector>()> create_connector;
};
void SetCoHidStack(CoHidStack stack);
bool IsCoHidStackInited();

// Socket: a connector on the host's stack for io_context. CoHid: one on the bridge, when
// its stack runs. None (logged) otherwise.
std::unique_ptr<ITcpConnector> CreateConnector(CommunicationMode mode, asio::io_context& io_context);

}  // namespace dongle
