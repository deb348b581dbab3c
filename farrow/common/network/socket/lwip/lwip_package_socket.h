// Package socket for dongles in communication mode CoHid: TLS over a TCP handle of
// the USB network stack bridge. The bridge drives it with callbacks from its own
// thread; sending polls the bridge's send buffer, with one deadline for writing and
// waiting for the response together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/network/socket/i_package_socket.h"
#include "common/package/package_frame_reader.h"
#include "lwip_bridge/lwip_types.h"

namespace dongle {

class LwipPackageSocket : public IPackageSocket {
public:
    // Called once with true when the attempt failed.
    using ConnectDone = std::function<void(bool failed)>;

    // Creates the bridge's TLS TCP handle and registers the callbacks.
    LwipPackageSocket();
    // Aborts a handle that is still open; pending requests end with 2008.
    ~LwipPackageSocket() override;

    bool StartReceive() override;
    void Close() override;
    void SetKeepLive(bool on) override;
    std::shared_ptr<ResponsePackage> Send(std::shared_ptr<BasePackage> base) override;
    EndpointInfo GetRemoteAddr() override;
    EndpointInfo GetLocalAddr() override;
    void SendResponse(std::shared_ptr<ResponsePackage> package) override;

    // Starts a connection to ip:port; the bridge reports the result through done.
    void Connect(const std::string& ip, uint16_t port, ConnectDone done);
    // The deadline of one Send (30 s).
    void SetSendLimit(std::chrono::seconds limit) { send_limit_ = limit.count(); }
    size_t PendingCount() { return callbacks_->Count(); }

    // The bridge's callbacks; `arg` is the registration, not the socket itself.
    static bool OnTcpConnectRes(void* arg, int8_t result);
    static bool OnTcpRecvData(void* arg, const uint8_t* data, uint32_t length);
    static int OnTcpSendData(void* arg, uint16_t length);
    static void OnTcpError(void* arg, int8_t error);

    struct Registration;

private:
    // Feeds the receive callback directly.
    friend class LwipPackageSocketTest;

    void InitTlsTcp();
    // The user argument the bridge's callbacks get; null without a handle.
    void* CallbackArg() const;
    void ConnectResult(int8_t result);
    void ReceiveData(const std::shared_ptr<Registration>& registration, const uint8_t* data, size_t size);
    void TcpError(int8_t error);
    ConnectDone TakeConnectDone();
    // 0, or the code that stopped the writing (2001, 2002).
    int32_t Write(const std::vector<uint8_t>& bytes, std::chrono::steady_clock::time_point deadline);

    // Framing, touched only by the bridge's receive callback.
    PackageFrameReader reader_;
    bool refused_ = false;  // a header announced too large a body; the rest is ignored
    std::shared_ptr<SafeResponseCallback> callbacks_;
    std::atomic<int64_t> send_limit_{30};
    std::mutex connect_mutex_;
    ConnectDone connect_done_;
    std::shared_ptr<LwipTlsConfig> tls_config_;
    std::shared_ptr<Registration> registration_;
    // Set to null by the bridge's error callback, when the bridge has released it.
    std::atomic<LwipTcp*> tcp_{nullptr};
};

}  // namespace dongle
