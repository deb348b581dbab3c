// Thread-safe table of the dongles that are plugged in, keyed by dongle id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/dongle/dongle.h"
#include "farrow/dongle_description.h"

namespace dongle {

class DongleManager {
public:
    DongleManager();
    ~DongleManager();

    // Replaces a record already stored under the id. Returns the new record's generation.
    uint64_t AddDongle(DongleType type, CommunicationMode mode, const std::string& id, const std::string& hub,
                       const std::string& name, const std::string& serial = std::string(),
                       const std::string& port = std::string());
    // False when no dongle has this id.
    bool Describe(const std::string& id, DongleDescription& out) const;
    void RemoveDongle(const std::string& id);
    bool Exist(const std::string& id) const;
    // The record under id is the one of that arrival.
    bool IsCurrent(const std::string& id, uint64_t generation) const;
    std::shared_ptr<Dongle> GetDongle(const std::string& id) const;
    // Id of the first dongle (in id order) on that hub; "" for an empty hub or no match.
    std::string GetIdByHub(const std::string& hub) const;
    bool HasHub(const std::string& hub) const;

    // A record's session is written by its ready thread and read by API callers and the
    // removal path, so it is only touched under the table's mutex.
    void SetSession(const std::shared_ptr<Dongle>& record, std::shared_ptr<ISession> session);
    // Stores the session in the record under id if that is still the arrival's record
    // (no longer waiting).
    bool SetSessionIfCurrent(const std::string& id, uint64_t generation, std::shared_ptr<ISession> session);
    // The same for the session of a dongle that is not ready yet (Dongle::waiting).
    bool SetWaitingSessionIfCurrent(const std::string& id, uint64_t generation, std::shared_ptr<ISession> session);
    // The session of the dongle with this id; empty when absent or not ready.
    std::shared_ptr<ISession> GetSession(const std::string& id) const;
    // Its session, or the one its ready thread waits through; empty when it has neither.
    std::shared_ptr<ISession> GetAnySession(const std::string& id) const;
    // The same for a record, registered or not (one replaced by a new arrival).
    std::shared_ptr<ISession> GetAnySession(const std::shared_ptr<Dongle>& record) const;
    // Every registered session, waiting ones included, for shutting down.
    std::vector<std::shared_ptr<ISession>> GetSessions() const;

private:
    std::string GetIdByHubLocked(const std::string& hub) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Dongle>> dongles_;
    uint64_t last_generation_ = 0;
};

}  // namespace dongle
