// One TLS-secured connection to a dongle's package server, as request/response calls.
// Every package written gets the socket's next sequence number; received responses go
// to the completion registered for the request they answer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/network/socket/endpoint_info.h"
#include "common/network/socket/i_request_handler.h"
#include "common/network/socket/safe_response_callback.h"
#include "common/package/base_package.h"
#include "common/package/response_package.h"
#include "farrow/error_code.h"

namespace dongle {

class IPackageSocket {
public:
    IPackageSocket() = default;
    virtual ~IPackageSocket() = default;

    IPackageSocket(const IPackageSocket&) = delete;
    IPackageSocket& operator=(const IPackageSocket&) = delete;

    // Starts reading frames; true when reading runs.
    virtual bool StartReceive() = 0;
    // Closes the connection at once; pending requests end with an error response.
    virtual void Close() = 0;
    virtual void SetKeepLive(bool on) = 0;
    // Numbers and writes the package and waits for its response. The response may be
    // one made locally for a failure (its code says which).
    virtual std::shared_ptr<ResponsePackage> Send(std::shared_ptr<BasePackage> base) = 0;
    virtual EndpointInfo GetRemoteAddr() = 0;
    virtual EndpointInfo GetLocalAddr() = 0;
    // Numbers and writes an answer to a request without waiting for anything.
    virtual void SendResponse(std::shared_ptr<ResponsePackage> package) = 0;

    void SetRequestHandler(std::shared_ptr<IRequestHandler> handler);
    // A response made here for a request that got none (its code says why).
    static std::shared_ptr<ResponsePackage> MakeResponse(ErrorCode code, const std::string& payload = std::string());

protected:
    // Next sequence number of this connection: 0 first, wrapping at 2^32.
    uint32_t TakeSequence();
    std::shared_ptr<IRequestHandler> Handler();
    // A received package: responses complete their request, requests go to the handler,
    // anything else is dropped.
    void Dispatch(const std::shared_ptr<BasePackage>& package, SafeResponseCallback& callbacks);
    // For a request that timed out: a peer that sent only responses for no request since
    // `before` floods instead of answering; closing the connection ends the flood at the
    // request's own time limit.
    void CloseIfOnlyStrays(SafeResponseCallback& callbacks, const SafeResponseCallback::Tally& before,
                           uint32_t sequence);

private:
    std::shared_ptr<IRequestHandler> handler_;
    std::mutex lock_;
    uint32_t next_sequence_ = 0;
};

}  // namespace dongle
