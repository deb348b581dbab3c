// One HID dongle reached by its device path alone (a hidraw node, a virtual
// device socket, or a dongle id): the same client and session the update client
// makes for a HID dongle.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "farrow/dongle_link.h"
#include "farrow/dongle_type.h"

namespace dongle {

class HidClient;
class IDataProxy;

class HidDongleLink : public DongleLink {
public:
    explicit HidDongleLink(const std::string& device, DongleType type = DongleType::Unknow);
    ~HidDongleLink() override;
    HidDongleLink(const HidDongleLink&) = delete;
    HidDongleLink& operator=(const HidDongleLink&) = delete;

    // WaitUntilReady, then Verify; the message names the HID cause of a failure.
    Error Open(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting = nullptr) override;
    std::shared_ptr<ISession> Session() const override { return session_; }
    // The HID cause of the last failed exchange ("timed out: ...", "device gone: ...").
    std::string LastFailure() const override;

    // Asks until the dongle answers that it is ready, 100 ms apart, as the update client
    // does; false when `limit` passes first or keep_waiting (if given) says stop.
    bool WaitUntilReady(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting = nullptr);

private:
    std::shared_ptr<IDataProxy> proxy_;
    std::shared_ptr<HidClient> client_;
    std::shared_ptr<ISession> session_;
};

}  // namespace dongle
