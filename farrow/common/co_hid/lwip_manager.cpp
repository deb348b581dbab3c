/*
 * Process-wide gate for the bridge's network stack. InitLwip holds lock_ and starts the stack only
 * when Lwip_valid reports 0. While the stack is invalid, it logs at info at most once every ten
 * seconds and otherwise at trace. GetTlsConfig builds one shared TLS configuration under its own
 * lock, tls_lock_, and caches it. The constructor routes the bridge's log lines into the library
 * log.
 */
#include "common/co_hid/lwip_manager.h"

#include <chrono>

#include "common/farrow_log.h"
#include "common/network/socket/certificate_authority.h"
#include "lwip_bridge/lwip_bridge.h"
#include "utils/time_utils.h"

namespace dongle {
namespace {

constexpr int64_t kInvalidLogIntervalMs = 10000;

}  // namespace

LwipManager& LwipManager::Instance()
{
    // Never destroyed: the bridge may still log and the configuration must
    // outlive every socket, up to the end of the process.
    static LwipManager* const manager = new LwipManager();
    return *manager;
}

LwipManager::LwipManager()
{
    FARROW_LOG(Logi, "LwipManager create!");
    // The log function is installed before any other bridge call can run, because Instance() is
    // the only way in.
    Lwip_set_logdev(&LwipManager::OnLwipLog);
}

bool LwipManager::InitLwip()
{
    std::lock_guard<std::mutex> guard(lock_);
    const int valid = Lwip_valid();
    if (valid != 0) {
        // Asked before every connection attempt: at info only now and then.
        const int64_t now = NowMs();
        int64_t last = last_invalid_log_.load();
        // The starting value INT64_MIN / 2 makes the first invalid report log at info without
        // overflowing the subtraction. The exchange lets only one caller advance the timestamp.
        if (now - last >= kInvalidLogIntervalMs && last_invalid_log_.compare_exchange_strong(last, now)) {
            FARROW_LOG(Logi, "lwip invalid: {}", valid);
        } else {
            FARROW_LOG(Logt, "lwip invalid: {}", valid);
        }
        return false;
    }
    FARROW_LOG(Logi, "init lwip co-hid begin");
    const int result = Lwip_init();
    FARROW_LOG(Logi, "init lwip co-hid end: {}", result);
    // inited_ tells UnInitLwip whether Lwip_exit should be called.
    inited_ = result == 0;
    return inited_;
}

bool LwipManager::UnInitLwip()
{
    FARROW_LOG(Logt, "call uninit lwip");
    std::lock_guard<std::mutex> guard(lock_);
    if (inited_) {
        FARROW_LOG(Logi, "call Lwip_exit begin");
        Lwip_exit();
        FARROW_LOG(Logi, "call Lwip_exit end");
    }
    return true;
}

std::shared_ptr<LwipTlsConfig> LwipManager::GetTlsConfig()
{
    std::lock_guard<std::mutex> guard(tls_lock_);
    if (tls_config_) {
        return tls_config_;
    }
    const std::vector<uint8_t> authority = GetCertificateAuthority();
    LwipTlsConfig* config = Lwip_create_tls_config(authority.data(), authority.size());
    if (config == nullptr) {
        // Nothing kept: the next call tries again.
        return nullptr;
    }
    // The deleter frees the configuration through the bridge once the last holder releases it.
    tls_config_ = std::shared_ptr<LwipTlsConfig>(config, [](LwipTlsConfig* c) { Lwip_free_tls_config(c); });
    return tls_config_;
}

void LwipManager::OnLwipLog(int level, const char* text)
{
    const char* line = text == nullptr ? "" : text;
    // Levels 1, 2 and 3 map to warning, error and critical. Any other level logs at info.
    switch (level) {
        case 1: FARROW_LOG(Logw, "{}", line); break;
        case 2: FARROW_LOG(Loge, "{}", line); break;
        case 3: FARROW_LOG(Logc, "{}", line); break;
        default: FARROW_LOG(Logi, "{}", line); break;
    }
}

}  // namespace dongle
