// What a dongle session offers, whatever the transport (HID or socket).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "farrow/error.h"

namespace dongle {

class ISession {
public:
    using ProgressCallback = std::function<void(int)>;
    using StartUpdateCallback = std::function<bool()>;
    // A file of an update going out: bytes sent so far of total, under its name on the dongle.
    using TransferProgressCallback = std::function<void(const std::string& remote_name, uint64_t sent, uint64_t total)>;

    virtual ~ISession() = default;
    virtual std::string GetDongleVersion() = 0;
    virtual std::string GetDongleMacAddr() = 0;
    // dir: the unpacked update package.
    virtual Error Update(const std::string& dir, ProgressCallback progress) = 0;
    virtual Error Pair(const std::vector<uint8_t>& data) = 0;
    virtual bool Verify() = 0;
    virtual int GetProgress() = 0;
    virtual Error RunCmdInDongle(const std::string& cmd) = 0;
    virtual Error WriteFileToDongle(const std::vector<uint8_t>& data, const std::string& remote_path) = 0;
    virtual void SetOnStartUpdate(StartUpdateCallback callback) = 0;
    // Called when the dongle is removed.
    virtual void Disconnect() = 0;
    // From any thread: a wait the session makes of its own ends at once, and so does every
    // later one, failing its operation. For stopping: the update API's destructor, Ctrl-C.
    // A socket session cuts a busy dongle's delay (the connection stays); a HID session cuts
    // the transfer under way between two reports, and its pauses (its device closes).
    // Sessions without such waits ignore it.
    virtual void Interrupt() {}
    // Reported on the updating thread at a file's start, after each chunk and at its end. Set
    // before Update; sessions that cannot tell never call it.
    virtual void SetTransferProgress(TransferProgressCallback /*cb*/) {}
    // Why the last exchange with the dongle failed, beyond the failed operation's message
    // ("timed out: no result within 5000 ms"); "" when the session cannot tell.
    virtual std::string LastFailure() const { return std::string(); }
};

}  // namespace dongle
