#include "common/network/socket/socket_factory.h"

#include "common/co_hid/lwip_manager.h"
#include "common/farrow_log.h"
#include "common/network/socket/asio/asio_tcp_connector.h"
#include "common/network/socket/lwip/lwip_tcp_connector.h"

namespace dongle {

// Returns a CoHid connector only when LwipManager reports the stack as inited, because each
// LwipPackageSocket takes its TLS config from it. link matters only for Socket mode; any other
// mode yields null after a log line.
std::unique_ptr<ITcpConnector> CreateConnector(CommunicationMode mode, asio::io_context& io_context,
                                               const std::string& link)
{
    switch (mode) {
        case CommunicationMode::Socket: return std::make_unique<AsioTcpConnector>(io_context, link);
        case CommunicationMode::CoHid:
            if (!LwipManager::Instance().IsInited()) {
                FARROW_LOG(Loge, "Lwip invalid or not inited, create LwipTcpConnector fail");
                return nullptr;
            }
            return std::make_unique<LwipTcpConnector>();
        default: break;
    }
    FARROW_LOG(Loge, "not support {} TcpSocket", CommunicationModeText(mode));
    return nullptr;
}

}  // namespace dongle
