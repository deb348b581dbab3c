/*
 * Holds the logic shared by every package socket: sequence numbering and the request handler under
 * one mutex, routing of received packages, and the stray-response check for a timed-out request.
 * Subclasses call Dispatch for each received package and CloseIfOnlyStrays when a request's time
 * limit passes.
 */
#include "common/network/socket/i_package_socket.h"

#include <utility>

#include "common/farrow_log.h"
#include "common/package/package_type.h"

namespace dongle {

void IPackageSocket::SetRequestHandler(std::shared_ptr<IRequestHandler> handler)
{
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = std::move(handler);
}

std::shared_ptr<ResponsePackage> IPackageSocket::MakeResponse(ErrorCode code, const std::string& payload)
{
    auto response = std::make_shared<ResponsePackage>();
    response->SetCode(static_cast<int32_t>(code));
    if (!payload.empty()) {
        // An empty payload leaves the response's payload unset rather than set to an empty string.
        response->SetPayload(payload);
    }
    return response;
}

uint32_t IPackageSocket::TakeSequence()
{
    std::lock_guard<std::mutex> guard(lock_);
    // The post-increment returns the current value; unsigned overflow wraps 4294967295 back to 0.
    return next_sequence_++;
}

std::shared_ptr<IRequestHandler> IPackageSocket::Handler()
{
    std::lock_guard<std::mutex> guard(lock_);
    return handler_;
}

void IPackageSocket::Dispatch(const std::shared_ptr<BasePackage>& package, SafeResponseCallback& callbacks)
{
    const uint32_t type = package->GetType();
    if (type == static_cast<uint32_t>(PackageType::Response)) {
        auto response = ResponsePackage::FromBasePackage(package);
        if (!response) {
            // Without its first 8 bytes it names no request; that request ends by its time limit.
            FARROW_LOG(Loge, "drop response package, body size: {}", package->DataSize());
            return;
        }
        const uint32_t request_sequence = response->GetRequestSequence();
        callbacks.RunCallback(request_sequence, std::move(response));
        return;
    }
    // The handler is copied out under the lock and called without it, so a handler may call
    // SetRequestHandler from inside OnQuery without deadlocking on the non-recursive mutex.
    const auto handler = Handler();
    const bool is_request = type == static_cast<uint32_t>(PackageType::Query)
                            || type == static_cast<uint32_t>(PackageType::File)
                            || type == static_cast<uint32_t>(PackageType::Command);
    // A package of any other type, or any request while no handler is set, is dropped without an
    // answer.
    if (!is_request || !handler) {
        FARROW_LOG(Logw, "drop package, type: {}, sequence: {}", type, package->GetSequence());
        return;
    }
    const uint32_t sequence = package->GetSequence();
    std::shared_ptr<ResponsePackage> answer;
    if (type == static_cast<uint32_t>(PackageType::Query)) {
        answer = handler->OnQuery(QueryPackage::FromBasePackage(package));
    } else if (type == static_cast<uint32_t>(PackageType::Command)) {
        answer = handler->OnCommand(CommandPackage::FromBasePackage(package));
    } else {
        auto file = FilePackage::FromBasePackage(package);
        if (!file) {
            FARROW_LOG(Logw, "drop file package, body size: {}", package->DataSize());
            return;
        }
        answer = handler->OnFile(std::move(file));
    }
    if (answer) {
        // The answer carries the request's own sequence so the peer can match it; SendResponse
        // then numbers the answer with a fresh sequence of its own.
        answer->SetRequestSequence(sequence);
        SendResponse(std::move(answer));
    }
}

void IPackageSocket::CloseIfOnlyStrays(SafeResponseCallback& callbacks, const SafeResponseCallback::Tally& before,
                                       uint32_t sequence)
{
    if (!callbacks.OnlyStraysSince(before)) {
        return;
    }
    // For example, a stray count of 3 when the request started and 10 now logs 7 responses for no
    // request.
    const auto now = callbacks.Received();
    FARROW_LOG(Loge, "no response for sequence {}, only {} responses for no request: close the connection", sequence,
               now.strays - before.strays);
    Close();
}

}  // namespace dongle
