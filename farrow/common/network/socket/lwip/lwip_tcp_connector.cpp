#include "common/network/socket/lwip/lwip_tcp_connector.h"

#include <memory>
#include <system_error>

#include "common/farrow_log.h"
#include "common/network/socket/lwip/lwip_package_socket.h"

namespace dongle {

LwipTcpConnector::LwipTcpConnector()
{
    FARROW_LOG(Logi, "LwipTcpConnector create!");
}

LwipTcpConnector::~LwipTcpConnector()
{
    FARROW_LOG(Logi, "LwipTcpConnector destory!");
}

void LwipTcpConnector::Connect(const std::string& ip, uint16_t port, ConnectCallback callback)
{
    auto socket = std::make_shared<LwipPackageSocket>();
    // The completion keeps the socket until the bridge reports the attempt; the socket
    // lets go of the completion when it runs it.
    socket->Connect(ip, port, [socket, callback](bool failed) {
        std::error_code ec;
        if (failed) {
            FARROW_LOG(Loge, "lwip tcp connect fail");
            ec = std::make_error_code(std::errc::connection_reset);
        }
        callback(socket, ec);
    });
}

}  // namespace dongle
