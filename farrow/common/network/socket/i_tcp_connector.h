// Opens a TLS-secured TCP connection to a dongle's package server on one network path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "common/network/socket/i_package_socket.h"

namespace dongle {

class ITcpConnector {
public:
    // The socket, connected, TLS done and receiving, or an error. Called once per attempt.
    using ConnectCallback = std::function<void(std::shared_ptr<IPackageSocket>, std::error_code)>;

    virtual ~ITcpConnector() = default;
    virtual void Connect(const std::string& ip, uint16_t port, ConnectCallback callback) = 0;
    // Abandons a pending attempt.
    virtual void Cancel() = 0;
};

}  // namespace dongle
