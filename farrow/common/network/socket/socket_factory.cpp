#include "common/network/socket/socket_factory.h"

#include <mutex>
#include <utility>

#include "common/farrow_log.h"
#include "common/network/socket/asio/asio_tcp_connector.h"

namespace dongle {

namespace {

std::mutex& StackMutex()
{
    static std::mutex mutex;
    return mutex;
}

CoHidStack& Stack()
{
    static CoHidStack stack;
    return stack;
}

CoHidStack CurrentStack()
{
    std::lock_guard<std::mutex> lock(StackMutex());
    return Stack();
}

}  // namespace

void SetCoHidStack(CoHidStack stack)
{
    std::lock_guard<std::mutex> lock(StackMutex());
    Stack() = std::move(stack);
}

bool IsCoHidStackInited()
{
    const auto stack = CurrentStack();
    return stack.is_inited && stack.is_inited();
}

std::unique_ptr<ITcpConnector> CreateConnector(CommunicationMode mode, asio::io_context& io_context)
{
    switch (mode) {
        case CommunicationMode::Socket: return std::make_unique<AsioTcpConnector>(io_context);
        case CommunicationMode::CoHid: {
            const auto stack = CurrentStack();
            if (!stack.is_inited || !stack.is_inited() || !stack.create_connector) {
                FARROW_LOG(Loge, "Lwip invalid or not inited, create LwipTcpConnector fail");
                return nullptr;
            }
            return stack.create_connector();
        }
        default: break;
    }
    FARROW_LOG(Loge, "not support {} TcpSocket", CommunicationModeText(mode));
    return nullptr;
}

}  // namespace dongle
