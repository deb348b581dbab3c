/*
 * Repeats TcpClient::Connect until it succeeds, the deadline passes or still_wanted reports the
 * dongle gone. The deadline and still_wanted are checked only between attempts, before each one;
 * during an attempt, still_wanted is handed to Connect. Between failed attempts the loop pauses
 * kConnectRetryPause.
 */
#include "client/socket_session/connect_with_retry.h"

#include <thread>

#include "common/farrow_log.h"
#include "utils/run_cmd.h"

namespace dongle {

bool ConnectWithRetry(TcpClient& client, const std::string& ip, uint16_t port,
                      std::chrono::steady_clock::time_point deadline, const std::string& id,
                      const std::function<bool()>& still_wanted, const std::function<void()>& before_attempt)
{
    FARROW_LOG(Logi, "client({}) init tcp client({}:{})", id, ip, port);
    for (int attempt = 1;; ++attempt) {
        if (std::chrono::steady_clock::now() >= deadline) {
            FARROW_LOG(Loge, "connect dongle fail, ip: {}, port: {}", ip, port);
            PrintHostNetworkInfo();
            return false;
        }
        // With an empty id the still_wanted check is skipped here, even when a function is given.
        if (!id.empty() && still_wanted && !still_wanted()) {
            FARROW_LOG(Loge, "[{}] dongle not exist, connect cancled", id);
            return false;
        }
        if (attempt > 1) {
            FARROW_LOG(Logw, "socket dongle connet fail, retry connect, {}", attempt);
        }
        if (before_attempt) {
            before_attempt();
        }
        // The dongle pulled out, or the client stopping, ends the attempt too.
        if (client.Connect(ip, port, kConnectAttemptMs, still_wanted)) {
            FARROW_LOG(Logi, "connect success");
            return true;
        }
        // Without this pause, a Connect that fails at once would spin the loop until the deadline.
        std::this_thread::sleep_for(kConnectRetryPause);
    }
}

}  // namespace dongle
