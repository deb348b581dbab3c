// Starts and stops the USB network stack bridge (the Lwip_ forwarders) for the
// whole process and owns the TLS configuration that every bridge socket shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lwip_bridge/lwip_types.h"

namespace dongle {

class LwipManager {
public:
    // Created on first use (which hands the bridge our log function) and kept
    // until the process ends.
    static LwipManager& Instance();

    LwipManager(const LwipManager&) = delete;
    LwipManager& operator=(const LwipManager&) = delete;

    // True when the stack runs.
    bool InitLwip();
    // Stops the stack if InitLwip started it. Always true.
    bool UnInitLwip();
    bool IsInited() const { return inited_; }
    // The shared configuration, made from the stored certificate authority on
    // the first call that succeeds; empty when the bridge cannot make one.
    std::shared_ptr<LwipTlsConfig> GetTlsConfig();

    // The bridge's log lines, on the bridge's threads.
    static void OnLwipLog(int level, const char* text);

private:
    LwipManager();
    ~LwipManager() = default;

    std::mutex lock_;
    std::atomic<bool> inited_{false};
    // Milliseconds since the clock's epoch of the last "lwip invalid" at info.
    std::atomic<int64_t> last_invalid_log_{INT64_MIN / 2};
    std::mutex tls_lock_;
    std::shared_ptr<LwipTlsConfig> tls_config_;
};

}  // namespace dongle
