// Session for dongles reached over a socket (communication modes Socket and CoHid):
// every operation becomes request packages through one TcpClient.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/network/tcp_client.h"
#include "farrow/i_session.h"

namespace dongle {

class SocketSession : public ISession {
public:
    // Content chunks of a file transfer; bounds the memory a transfer uses.
    static constexpr size_t kFileChunkSize = 1024 * 1024;
    // Files above this size announce their size and digest in the start package.
    static constexpr uint64_t kStartJsonThreshold = 2 * 1024 * 1024;
    static constexpr uint64_t kTooLargeFile = 2000ull * 1024 * 1024;
    // Where pairing writes the Wi-Fi client configuration.
    static constexpr char kPairFilePath[] = "/data/wifi/wpa_supplicant.conf";
    // A busy dongle's delay is taken between these (a longer one is logged as capped).
    static constexpr std::chrono::milliseconds kBusyDelayFloor{100};
    static constexpr std::chrono::milliseconds kBusyDelayCap{60 * 1000};
    // How long one package may stay busy (2200 again and again) before it fails with 2202.
    static constexpr std::chrono::milliseconds kBusyTotalLimit{10 * 60 * 1000};

    explicit SocketSession(std::shared_ptr<TcpClient> client);
    ~SocketSession() override;

    std::string GetDongleVersion() override;
    std::string GetDongleMacAddr() override;
    Error Update(const std::string& dir, ProgressCallback progress) override;
    Error Pair(const std::vector<uint8_t>& data) override;
    bool Verify() override { return true; }
    int GetProgress() override { return progress_; }
    Error RunCmdInDongle(const std::string& cmd) override;
    Error WriteFileToDongle(const std::vector<uint8_t>& data, const std::string& remote_path) override;
    void SetOnStartUpdate(StartUpdateCallback callback) override;
    // Closes the connection and ends a busy wait at once.
    void Disconnect() override;
    void Interrupt() override;
    void SetTransferProgress(TransferProgressCallback cb) override { transfer_progress_ = std::move(cb); }

    // new_date_new_time_new_version from a buildInfo answer ("unknown" for a missing
    // member); "" (logged) for one that is no JSON object or has a member that is no text.
    static std::string VersionFromBuildInfo(const std::string& payload);
    // Why the last version or MAC query failed (success when it did not).
    Error LastQueryError() const;

    // One package with the dongle's busy rules: 2200 waits and sends it again, 2201 waits
    // and is returned. Each wait is the dongle's delay kept between the floor and the cap;
    // past the total limit the package fails with 2202 naming it (what: "cmd [..]",
    // "file [..]"; the type otherwise); Disconnect or Interrupt cut a wait with 2203.
    Error SendBasePackage(const std::shared_ptr<BasePackage>& base, const std::string& what = std::string());
    Error SendCommand(const std::string& command);
    // A script line "f:SOURCE:::DESTINATION"; SOURCE relative to the update directory.
    Error SendFile(const std::string& dir, const std::string& data);
    Error SendFileStart(const std::string& name, uint64_t size, const std::string& digest);
    Error SendFileContent(const std::string& local_path, const std::string& name);
    Error SendFileEnd(const std::string& name, uint64_t size, const std::string& digest);

    // Tests only: a shorter total limit than kBusyTotalLimit.
    void SetBusyLimitForTest(std::chrono::milliseconds limit) { busy_limit_ = limit; }

private:
    // Waits for delay unless cut; false when Disconnect or Interrupt came.
    bool WaitBusy(std::chrono::milliseconds delay);

    // Text of a query for one field, answered with code 0 and the value as payload; "" on failure.
    std::shared_ptr<ResponsePackage> Query(const std::string& field);
    // Notes the failure of a query's answer (none, or a code other than 0).
    void NoteQuery(const std::shared_ptr<ResponsePackage>& response);

    std::shared_ptr<TcpClient> client_;
    StartUpdateCallback on_start_update_;
    // Set before Update, read on the updating thread.
    TransferProgressCallback transfer_progress_;
    std::atomic<bool> updating_{false};
    std::atomic<int> progress_{0};
    std::chrono::milliseconds busy_limit_ = kBusyTotalLimit;
    std::mutex wait_mutex_;
    std::condition_variable wait_cut_;
    bool waits_cut_ = false;
    mutable std::mutex query_mutex_;
    Error last_query_error_;
};

}  // namespace dongle
