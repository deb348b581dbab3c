/*
 * Keeps a mutex-guarded map from dongle id to a shared Dongle record, and stamps each record with
 * a generation that grows on every AddDongle. Callers keep the generation they were given and
 * later pass it to IsCurrent or the SetSession...IfCurrent methods, which refuse once the id has
 * been removed or added again. Each record holds an active session and a waiting one. Promoting to
 * active drops the waiting session, and the getters return the active one first.
 */
#include "client/dongle_info/dongle_manager.h"

#include "common/farrow_log.h"

namespace dongle {

DongleManager::DongleManager()
{
    FARROW_LOG(Logi, "DongleManager create!");
}

DongleManager::~DongleManager()
{
    FARROW_LOG(Logi, "DongleManager destory!");
}

uint64_t DongleManager::AddDongle(DongleType type, CommunicationMode mode, const std::string& id,
                                  const std::string& hub, const std::string& name, const std::string& serial,
                                  const std::string& port)
{
    // The record is filled in before the lock is taken; only the generation and the map insert
    // happen under it.
    auto record = std::make_shared<Dongle>();
    record->type = type;
    record->mode = mode;
    record->hub = hub;
    record->name = name;
    record->serial = serial;
    record->port = port;

    std::lock_guard<std::mutex> lock(mutex_);
    FARROW_LOG(Logi, "add dongle, id: {}", id);
    if (dongles_.count(id) != 0) {
        FARROW_LOG(Logw, "already exist, will override");
    }
    // Adding an id again replaces its record with a higher generation, so checks with the old one
    // fail. For example, the first add returns 1, a second add returns 2, and IsCurrent(id, 1) is
    // then false.
    record->generation = ++last_generation_;
    dongles_[id] = record;
    return record->generation;
}

void DongleManager::RemoveDongle(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dongles_.find(id);
    if (it == dongles_.end()) {
        return;
    }
    FARROW_LOG(Logi, "erase dongle, id: {}", id);
    // Erasing drops only the map's reference; anyone holding the shared_ptr keeps the record
    // alive.
    dongles_.erase(it);
}

bool DongleManager::Exist(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dongles_.count(id) != 0;
}

bool DongleManager::Describe(const std::string& id, DongleDescription& out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dongles_.find(id);
    if (it == dongles_.end()) {
        return false;
    }
    const Dongle& record = *it->second;
    out.id = id;
    out.serial = record.serial;
    out.port = record.port;
    // The label is the serial, or the port when the serial is empty.
    out.label = !record.serial.empty() ? record.serial : record.port;
    out.model = record.name;
    out.type = static_cast<int>(record.type);
    out.mode = record.mode;
    out.found_at = record.found_at;
    return true;
}

bool DongleManager::IsCurrent(const std::string& id, uint64_t generation) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dongles_.find(id);
    return it != dongles_.end() && it->second->generation == generation;
}

std::shared_ptr<Dongle> DongleManager::GetDongle(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty id returns null without a lookup.
    if (id.empty()) {
        return nullptr;
    }
    const auto it = dongles_.find(id);
    return it == dongles_.end() ? nullptr : it->second;
}

std::string DongleManager::GetIdByHub(const std::string& hub) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return GetIdByHubLocked(hub);
}

bool DongleManager::HasHub(const std::string& hub) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !GetIdByHubLocked(hub).empty();
}

// The caller must hold mutex_. This is a linear scan in which the first id in map order with that
// hub wins, and an empty hub never matches.
std::string DongleManager::GetIdByHubLocked(const std::string& hub) const
{
    if (hub.empty()) {
        return std::string();
    }
    for (const auto& [id, record] : dongles_) {
        if (record->hub == hub) {
            return id;
        }
    }
    return std::string();
}

void DongleManager::SetSession(const std::shared_ptr<Dongle>& record, std::shared_ptr<ISession> session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a record the caller already holds, with no generation check, so the session lands
    // on that record even if the map now holds a newer one.
    record->session = std::move(session);
}

bool DongleManager::SetSessionIfCurrent(const std::string& id, uint64_t generation, std::shared_ptr<ISession> session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dongles_.find(id);
    if (it == dongles_.end() || it->second->generation != generation) {
        return false;
    }
    it->second->session = std::move(session);
    // Becoming active clears the waiting session, so GetAnySession now returns only this one.
    it->second->waiting.reset();
    return true;
}

bool DongleManager::SetWaitingSessionIfCurrent(const std::string& id, uint64_t generation,
                                               std::shared_ptr<ISession> session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dongles_.find(id);
    if (it == dongles_.end() || it->second->generation != generation) {
        return false;
    }
    // Unlike SetSessionIfCurrent, this leaves the active session in place.
    it->second->waiting = std::move(session);
    return true;
}

std::shared_ptr<ISession> DongleManager::GetAnySession(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dongles_.find(id);
    if (it == dongles_.end()) {
        return nullptr;
    }
    // Returns the active session if set, else the waiting one, else null.
    return it->second->session ? it->second->session : it->second->waiting;
}

std::shared_ptr<ISession> DongleManager::GetAnySession(const std::shared_ptr<Dongle>& record) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The same preference as above, applied to a record the caller already holds, even one no
    // longer in the map.
    return record->session ? record->session : record->waiting;
}

std::shared_ptr<ISession> DongleManager::GetSession(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dongles_.find(id);
    return it == dongles_.end() ? nullptr : it->second->session;
}

std::vector<std::shared_ptr<ISession>> DongleManager::GetSessions() const
{
    std::vector<std::shared_ptr<ISession>> sessions;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : dongles_) {
        // Both the active and the waiting session of every record are collected, nulls skipped, so
        // one dongle can add two entries.
        for (const auto& session : {entry.second->session, entry.second->waiting}) {
            if (session) {
                sessions.push_back(session);
            }
        }
    }
    return sessions;
}

}  // namespace dongle
