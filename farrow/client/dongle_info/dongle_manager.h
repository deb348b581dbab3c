// Thread-safe table of the dongles that are plugged in, keyed by dongle id.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/dongle/dongle.h"

namespace dongle {

class DongleManager {
public:
    DongleManager();
    ~DongleManager();

    // Replaces a record already stored under the id.
    void AddDongle(DongleType type, CommunicationMode mode, const std::string& id, const std::string& hub,
                   const std::string& name);
    void RemoveDongle(const std::string& id);
    bool Exist(const std::string& id) const;
    std::shared_ptr<Dongle> GetDongle(const std::string& id) const;
    // Id of the first dongle (in id order) on that hub; "" for an empty hub or no match.
    std::string GetIdByHub(const std::string& hub) const;
    bool HasHub(const std::string& hub) const;

private:
    std::string GetIdByHubLocked(const std::string& hub) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Dongle>> dongles_;
};

}  // namespace dongle
