/*
 * Waits for a HID dongle by polling its client. The proxy is reset first; then readiness is
 * checked every 100 ms until the dongle is ready, the limit passes or keep_waiting returns false.
 */
#include "farrow/hid_dongle_link.h"

#include <thread>

#include "client/hid_session/hid_session.h"
#include "common/farrow_log.h"
#include "common/hid/hid_client.h"
#include "common/hid/local_data_proxy/local_data_proxy.h"

namespace dongle {

namespace {

constexpr auto kReadyPause = std::chrono::milliseconds(100);

}  // namespace

HidDongleLink::HidDongleLink(const std::string& device, DongleType type)
    : proxy_(std::make_shared<LocalDataProxy>()),
      client_(std::make_shared<HidClient>(device, proxy_)),
      session_(std::make_shared<HidSession>(type, client_))
{}

HidDongleLink::~HidDongleLink() = default;

bool HidDongleLink::WaitUntilReady(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    proxy_->Reset();
    for (;;) {
        // Readiness is checked before the deadline, so a dongle that is already ready is accepted
        // even with a zero limit, and one more check follows each pause.
        if (client_->IsDongleReady()) {
            FARROW_LOG(Logi, "dongle ready");
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline || (keep_waiting && !keep_waiting())) {
            FARROW_LOG(Loge, "dongle {} not ready within {} ms", client_->Id(), limit.count());
            return false;
        }
        std::this_thread::sleep_for(kReadyPause);
        FARROW_LOG(Logi, "wait dongle read...");
    }
}

}  // namespace dongle
