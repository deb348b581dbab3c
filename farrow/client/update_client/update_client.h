// Turns USB device events into registered dongles with working sessions: identifies
// and filters each arrival, switches unwanted communication modes, waits on a thread of
// its own until the dongle answers (HID: ready and verified; socket: connected), and
// tells the listener about every step. The update API owns the one instance.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "farrow/dongle_description.h"
#include "farrow/dongle_endpoint.h"
#include "farrow/i_dongle_event_listener.h"
#include "farrow/i_session.h"

namespace dongle {

class UpdateClient {
public:
    // Starts the socket I/O thread. USB monitoring starts with the first listener.
    UpdateClient();
    // Stop()s, waits for the threads it started, disconnects every session.
    ~UpdateClient();
    UpdateClient(const UpdateClient&) = delete;
    UpdateClient& operator=(const UpdateClient&) = delete;

    // The first call starts USB monitoring: dongles already plugged in are reported first
    // (as arrivals), so set the customers and the endpoint before.
    void SetDongleEventListener(std::shared_ptr<IDongleEventListener> listener);
    void SetManufacturers(const std::vector<std::string>& customers);
    // Empty when no dongle has this id or it is not ready yet.
    std::shared_ptr<ISession> GetSession(const std::string& id) const;
    bool Eject(const std::string& id);
    // False when no dongle has this id (never plugged in, or removed).
    bool Describe(const std::string& id, DongleDescription& out) const;
    // For stopping the update API: no more dongles are watched or made ready, and every
    // session, ready or still waited for, is interrupted and disconnected, so whatever runs
    // on a dongle fails at once. A dongle still waited for ends with OnError 2203. Returns
    // once the threads it started for dongles have ended (they do at once).
    void Stop();
    // For the update API: tells the listener (if any) where a dongle's update stands.
    void NotifyStatus(const std::string& id, const DongleStatus& status);

    // Where socket dongles are reached; the default is the link address above, or the
    // environment's MARLIX_DONGLE_ENDPOINT. Set it before dongles arrive.
    void SetDongleEndpoint(const std::string& address, uint16_t port);

    // Tests only: how long a socket dongle may take to accept (45 s otherwise).
    void SetSocketReadyLimitForTest(std::chrono::milliseconds limit);

    class UpdateClientImpl;

private:
    std::unique_ptr<UpdateClientImpl> impl_;
};

}  // namespace dongle
