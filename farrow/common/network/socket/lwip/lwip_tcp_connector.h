// Connector for communication mode CoHid: a LwipPackageSocket connected through the
// USB network stack bridge. It keeps nothing between calls.
#pragma once

#include "common/network/socket/i_tcp_connector.h"

namespace dongle {

class LwipTcpConnector : public ITcpConnector {
public:
    LwipTcpConnector();
    ~LwipTcpConnector() override;

    // The socket receives from its construction on, so it needs no separate start.
    void Connect(const std::string& ip, uint16_t port, ConnectCallback callback) override;
    // Nothing to abandon: a late result reaches a waiter that no one reads.
    void Cancel() override {}
};

}  // namespace dongle
