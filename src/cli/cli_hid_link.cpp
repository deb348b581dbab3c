// The --hid link of update and dongle-info: a dongle's raw HID device (a
// hidraw node, a virtual device socket or a dongle id), waited for and
// verified as the update client does before it reports a HID dongle ready.
#include <chrono>

#include "cli_update_common.h"
#include "farrow/error_code.h"
#include "farrow/hid_dongle_link.h"

namespace {

std::shared_ptr<dongle::ISession> openHid(const QString& target, int wait_ms, dongle::Error* error)
{
    dongle::HidDongleLink link(target.toStdString());
    if (!link.WaitUntilReady(std::chrono::milliseconds(wait_ms))) {
        *error = dongle::Error(dongle::ErrorCode::UnknownError,
                               QStringLiteral("not ready within %1 s").arg(wait_ms / 1000).toStdString());
        return nullptr;
    }
    std::shared_ptr<dongle::ISession> session = link.Session();
    if (!session->Verify()) {
        *error = dongle::Error(dongle::ErrorCode::IdentityVerifyFail);
        return nullptr;
    }
    return session;
}

const CliDongleLinkRegistrar hidLink({QStringLiteral("--hid"), QStringLiteral("PATH"), openHid, nullptr});

}  // namespace
