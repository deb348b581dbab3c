/*
 * Opens a HID dongle link in two stages: it waits until the HID client reports the dongle ready,
 * then has the session authenticate it. The link owns a local data proxy, the HID client built on
 * that proxy and the session built on that client. A failure at either stage returns an error that
 * carries the session's last failure text when there is one.
 */
#include "farrow/hid_dongle_link.h"

#include <fmt/format.h>

#include "client/hid_session/hid_session.h"
#include "common/farrow_log.h"
#include "common/hid/hid_client.h"
#include "common/hid/local_data_proxy/local_data_proxy.h"
#include "farrow/error_code.h"

namespace dongle {

HidDongleLink::HidDongleLink(const std::string& device, DongleType type)
    : proxy_(std::make_shared<LocalDataProxy>()),
      client_(std::make_shared<HidClient>(device, proxy_)),
      session_(std::make_shared<HidSession>(type, client_))
{}

HidDongleLink::~HidDongleLink() = default;

bool HidDongleLink::WaitUntilReady(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The proxy is reset before every wait, including when Open is called again on the same link.
    proxy_->Reset();
    // The client keeps waiting only while the deadline has not passed and, if a keep_waiting
    // callback was given, that callback still returns true; with an empty callback only the
    // deadline counts.
    const bool ready = client_->WaitUntilReady(
        [&] { return std::chrono::steady_clock::now() < deadline && (!keep_waiting || keep_waiting()); });
    if (ready) {
        FARROW_LOG(Logi, "dongle ready");
    } else {
        FARROW_LOG(Loge, "dongle {} not ready within {} ms: {}", client_->Id(), limit.count(),
                   client_->LastError().ToString());
    }
    return ready;
}

Error HidDongleLink::Open(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting)
{
    if (!WaitUntilReady(limit, keep_waiting)) {
        const std::string cause = LastFailure();
        // The limit is rounded up to whole seconds: 1500 ms is reported as 2 s, 1000 ms as 1 s and
        // 0 ms as 0 s.
        return Error(ErrorCode::UnknownError, fmt::format("not ready within {} s{}{}", (limit.count() + 999) / 1000,
                                                          cause.empty() ? "" : ": ", cause));
    }
    // Verify runs only on a ready dongle; its error keeps the code's standard message and adds the
    // cause only when it is not empty.
    if (!session_->Verify()) {
        const std::string cause = LastFailure();
        return Error(ErrorCode::IdentityVerifyFail,
                     cause.empty() ? Error(ErrorCode::IdentityVerifyFail).GetMessage()
                                   : Error(ErrorCode::IdentityVerifyFail).GetMessage() + ": " + cause);
    }
    return Error();
}

std::string HidDongleLink::LastFailure() const
{
    return session_->LastFailure();
}

}  // namespace dongle
