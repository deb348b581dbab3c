// One HID dongle reached by its device path alone (a hidraw node, a virtual
// device socket, or a dongle id), without the USB monitor: the same client and
// session the update client makes for a HID dongle, for the command line and
// tools.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "farrow/dongle_type.h"
#include "farrow/i_session.h"

namespace dongle {

class HidClient;
class IDataProxy;

class HidDongleLink {
public:
    explicit HidDongleLink(const std::string& device, DongleType type = DongleType::Unknow);
    ~HidDongleLink();
    HidDongleLink(const HidDongleLink&) = delete;
    HidDongleLink& operator=(const HidDongleLink&) = delete;

    // Asks until the dongle answers that it is ready, 100 ms apart, as the update client
    // does; false when `limit` passes first or keep_waiting (if given) says stop.
    bool WaitUntilReady(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting = nullptr);
    // Verify it before anything else (ISession::Verify).
    std::shared_ptr<ISession> Session() const { return session_; }

private:
    std::shared_ptr<IDataProxy> proxy_;
    std::shared_ptr<HidClient> client_;
    std::shared_ptr<ISession> session_;
};

}  // namespace dongle
