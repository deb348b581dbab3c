/*
 * Opens one package connection at a time through the connector for its mode and forwards Send to
 * the current socket. Connect blocks its caller, waiting on a future in 50 ms slices so it can
 * stop at the time limit or when keep_waiting returns false. The connector's callback reaches the
 * future through a weak pointer. A successful connect swaps the new socket in under socket_mutex_
 * and closes the previous one outside the lock.
 */
#include "common/network/tcp_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/co_hid/lwip_manager.h"
#include "common/farrow_log.h"
#include "common/network/socket/socket_factory.h"
#include "farrow/error_code.h"

namespace dongle {

namespace {

// Bounds how late keep_waiting is consulted and how far the wait overshoots nothing but the
// deadline.
constexpr std::chrono::milliseconds kKeepWaitingSlice{50};

}  // namespace

TcpClient::TcpClient(asio::io_context& io_context, CommunicationMode mode) : io_context_(io_context), mode_(mode)
{
    FARROW_LOG(Logi, "TcpClient create!");
}

TcpClient::~TcpClient()
{
    FARROW_LOG(Logi, "TcpClient destory!");
    Close();
}

bool TcpClient::Connect(const std::string& ip, uint16_t port, uint32_t timeout_ms,
                        const std::function<bool()>& keep_waiting)
{
    if (ip.empty()) {
        FARROW_LOG(Loge, "ip is null");
        return false;
    }
    if (mode_ == CommunicationMode::CoHid && !LwipManager::Instance().IsInited()) {
        FARROW_LOG(Loge, "CommunicationMode is co-hid, but lwip no inited");
        return false;
    }
    auto connector = CreateConnector(mode_, io_context_, link_);
    if (!connector) {
        FARROW_LOG(Loge, "create tcp connector fail, socket_type: {}", CommunicationModeText(mode_));
        return false;
    }
    auto waiter = std::make_shared<ConnectWaiter>();
    auto connected = waiter->get_future();
    // The callback keeps the waiter: a completion after the time limit sets a value no one reads.
    connector->Connect(ip, port, [waiter](std::shared_ptr<IPackageSocket> socket, std::error_code ec) {
        OnConnect(std::move(socket), ec, std::weak_ptr<ConnectWaiter>(waiter));
    });
    FARROW_LOG(Logi, "start connect");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The wait is the shorter of the remaining time and 50 ms. Example: with 120 ms it waits
        // 50, 50, then 20.
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(),
                                                                         kKeepWaitingSlice);
        if (connected.wait_for(slice) == std::future_status::ready) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            connector->Cancel();
            FARROW_LOG(Loge, "time out");
            return false;
        }
        if (keep_waiting && !keep_waiting()) {
            connector->Cancel();
            FARROW_LOG(Logw, "connect given up");
            return false;
        }
    }
    // An error code was turned into a null socket in OnConnect, so a failed attempt returns false
    // here.
    auto socket = connected.get();
    if (!socket) {
        return false;
    }
    std::shared_ptr<IPackageSocket> previous;
    {
        std::lock_guard<std::mutex> lock(socket_mutex_);
        previous = std::exchange(socket_, std::move(socket));
    }
    if (previous) {
        // Closed after the lock is released, so Close never runs while socket_mutex_ is held.
        previous->Close();
    }
    return true;
}

void TcpClient::OnConnect(std::shared_ptr<IPackageSocket> socket, std::error_code ec,
                          const std::weak_ptr<ConnectWaiter>& weak_waiter)
{
    const auto waiter = weak_waiter.lock();
    if (!waiter) {
        return;
    }
    try {
        // A failed attempt sets a null socket. A second value for the same waiter is logged and
        // ignored.
        waiter->set_value(ec ? nullptr : std::move(socket));
    } catch (const std::future_error& e) {
        FARROW_LOG(Loge, "promise set_value error: {}, msg: {}", e.code().value(), e.what());
    }
}

std::shared_ptr<ResponsePackage> TcpClient::Send(std::shared_ptr<BasePackage> base)
{
    const auto socket = GetSocket();
    if (!socket) {
        FARROW_LOG(Loge, "please connect befor send");
        // Without a socket the caller gets a SocketNotConnect response rather than null.
        auto response = std::make_shared<ResponsePackage>();
        response->SetCode(static_cast<int32_t>(ErrorCode::SocketNotConnect));
        response->SetPayload(std::string("socket is invalid"));
        return response;
    }
    return socket->Send(std::move(base));
}

// The socket stays in socket_ after closing; later Sends still reach it.
void TcpClient::Close()
{
    if (const auto socket = GetSocket()) {
        socket->Close();
    }
}

std::shared_ptr<IPackageSocket> TcpClient::GetSocket()
{
    std::lock_guard<std::mutex> lock(socket_mutex_);
    return socket_;
}

}  // namespace dongle
