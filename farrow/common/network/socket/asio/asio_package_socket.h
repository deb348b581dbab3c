// Package socket on the host's network stack: a TLS stream over a TCP socket, every
// operation on the stream run on the I/O context's thread. Writes are queued there, so
// concurrent Send calls never interleave their bytes; exactly one read is outstanding.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/network/socket/i_package_socket.h"
#include "common/package/package_frame_reader.h"

namespace dongle {

class AsioPackageSocket : public IPackageSocket, public std::enable_shared_from_this<AsioPackageSocket> {
public:
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

    static constexpr std::chrono::milliseconds kSendLimit{30000};
    static constexpr std::chrono::milliseconds kResponseLimit{30000};

    // tls stays alive as long as the socket.
    AsioPackageSocket(asio::io_context& io_context, std::shared_ptr<asio::ssl::context> tls);
    ~AsioPackageSocket() override;

    bool StartReceive() override;
    void Close() override;
    void SetKeepLive(bool on) override;
    std::shared_ptr<ResponsePackage> Send(std::shared_ptr<BasePackage> base) override;
    EndpointInfo GetRemoteAddr() override;
    EndpointInfo GetLocalAddr() override;
    void SendResponse(std::shared_ptr<ResponsePackage> package) override;

    // For the connector, before any other operation: opens the TCP socket.
    asio::error_code Open(const asio::ip::tcp& protocol);
    // For the connector's handlers, on the I/O thread.
    Stream& GetStream() { return stream_; }
    // Requests still waiting for their response.
    size_t PendingCount() { return callbacks_->Count(); }
    // How long Send waits for a response (kResponseLimit).
    void SetResponseLimit(std::chrono::milliseconds limit) { response_limit_ms_ = limit.count(); }

private:
    struct PendingWrite {
        std::shared_ptr<std::vector<uint8_t>> bytes;
        std::function<void(const asio::error_code&)> done;
    };

    // Writes within the limit; 0, 2007 (not open), 2001 (write error) or 2002 (time limit).
    int32_t Write(const std::shared_ptr<BasePackage>& base, std::chrono::milliseconds limit);
    void QueueWrite(PendingWrite write);
    void StartWrite();
    void SendHandler(const asio::error_code& ec);
    void ReadHeader();
    void ReadBody();
    void ReceiveHeadHandler(const asio::error_code& ec, size_t size);
    void ReceiveDataHandler(const asio::error_code& ec, size_t size);
    // Reading has ended for good: tell the handler, close, fail every pending request.
    void StopReceiving(int32_t handler_code, const std::string& payload);
    // Runs fn on the I/O thread and waits for it (at once when already there, or when
    // the context no longer runs).
    void RunOnIoThread(const std::function<void()>& fn);
    void DoClose();
    EndpointInfo Endpoint(bool local);

    asio::io_context& io_context_;
    std::shared_ptr<asio::ssl::context> tls_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> open_{false};
    Stream stream_;
    std::atomic<bool> receiving_{false};
    PackageFrameReader reader_;
    std::deque<PendingWrite> writes_;
    std::shared_ptr<SafeResponseCallback> callbacks_;
    std::atomic<int64_t> response_limit_ms_{kResponseLimit.count()};
};

}  // namespace dongle
