// The session of a dongle driven over raw HID: version fields, authentication,
// pairing, and a firmware update that runs the package's update script line
// by line.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "common/hid/hid_client.h"
#include "farrow/dongle_type.h"
#include "farrow/i_session.h"

namespace dongle {

class HidSession : public ISession {
public:
    HidSession(DongleType type, std::shared_ptr<HidClient> client);
    ~HidSession() override;
    HidSession(const HidSession&) = delete;
    HidSession& operator=(const HidSession&) = delete;

    std::string GetDongleVersion() override;
    std::string GetDongleMacAddr() override;
    Error Update(const std::string& dir, ProgressCallback progress) override;
    Error Pair(const std::vector<uint8_t>& data) override;
    bool Verify() override;
    int GetProgress() override;
    Error RunCmdInDongle(const std::string& cmd) override;
    Error WriteFileToDongle(const std::vector<uint8_t>& data, const std::string& remote_path) override;
    void SetOnStartUpdate(StartUpdateCallback callback) override;
    // Both end the transfer under way at once (between two reports) and every later one;
    // an update that Interrupt ends fails with 2203.
    void Disconnect() override;
    void Interrupt() override;
    void SetTransferProgress(TransferProgressCallback cb) override;
    // The HID client's cause of its last failure.
    std::string LastFailure() const override;

    // One information field ("version", "new_date", ...) within budget_ms; "" on failure.
    // elapsed_ms receives the time spent, on every path.
    std::string GetDongleInfo(const std::string& field, int64_t budget_ms, int64_t* elapsed_ms);
    // One script command; video_size is appended to commands on /tmp/video.
    Error SendCommand(const std::string& command, uint64_t video_size);
    // One script file line "source:::destination"; video_size receives the size of a file
    // sent to /tmp/video.
    Error SendFile(const std::string& argument, const std::string& dir, uint64_t* video_size);

private:
    // Update once the script is open and the update is marked as running.
    Error RunScript(std::istream& script, const std::string& dir, const ProgressCallback& progress);
    // A text command with its terminating zero; true when its result is a success.
    bool SendText(const std::string& text);
    // The client's cause beside the failure line just logged.
    void LogCause() const;

    // Kept for the session's owner; no operation depends on it yet.
    [[maybe_unused]] DongleType type_;
    std::shared_ptr<HidClient> client_;
    StartUpdateCallback on_start_update_;
    // Set before Update, read on the updating thread.
    TransferProgressCallback transfer_progress_;
    std::atomic<int> progress_{0};
    std::atomic<bool> updating_{false};
};

}  // namespace dongle
