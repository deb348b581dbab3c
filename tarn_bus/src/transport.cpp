/*
 * Holds the process-wide transport choice and, in bridge mode, one LwipSocksRelay shared by every
 * client. Current makes the choice once through call_once. Init and Attach both start the relay
 * lazily under g_relay_mutex, and Attach points a client at it as a local SOCKS5 proxy using the
 * relay's own credentials. Cleanup drops the relay before cleaning up the library.
 */
#include "transport.h"

#include <mosquitto.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "log.h"
#include "lwip/lwip_socks_relay.h"
#include "lwip_bridge/lwip_bridge.h"

namespace Mq {
namespace {

std::once_flag g_choice;
Transport::Kind g_kind = Transport::Kind::Platform;

std::mutex g_relay_mutex;
std::unique_ptr<LwipSocksRelay> g_relay;

void Choose()
{
    // Asked once; a bridge that becomes valid later does not change the mode.
    if (Lwip_valid() == 0) {
        g_kind = Transport::Kind::Bridge;
        std::printf("net__enable_lwip_mode!\n");
        std::fflush(stdout);
    }
}

// The relay for bridge mode, started on first need; null when it cannot run.
LwipSocksRelay* Relay()
{
    std::lock_guard<std::mutex> lock(g_relay_mutex);
    if (!g_relay) {
        auto relay = std::make_unique<LwipSocksRelay>();
        if (!relay->Start()) {
            // A relay that fails to start is discarded rather than stored, so the next call tries
            // again.
            return nullptr;
        }
        g_relay = std::move(relay);
    }
    return g_relay.get();
}

}  // namespace

Transport::Kind Transport::Current()
{
    std::call_once(g_choice, Choose);
    return g_kind;
}

int Transport::Init()
{
    const bool bridge = Current() == Kind::Bridge;
    const int rc = mosquitto_lib_init();
    if (rc != MOSQ_ERR_SUCCESS) {
        return rc;
    }
    // The library is initialised first, so if the relay fails it stays initialised and the caller
    // gets a generic error.
    return bridge && Relay() == nullptr ? MOSQ_ERR_UNKNOWN : MOSQ_ERR_SUCCESS;
}

void Transport::Cleanup()
{
    {
        std::lock_guard<std::mutex> lock(g_relay_mutex);
        g_relay.reset();
    }
    mosquitto_lib_cleanup();
}

int Transport::Attach(mosquitto* mosq)
{
    if (Current() != Kind::Bridge) {
        // Platform mode leaves the client on its default sockets.
        return MOSQ_ERR_SUCCESS;
    }
    LwipSocksRelay* relay = Relay();
    if (relay == nullptr) {
        return MOSQ_ERR_UNKNOWN;
    }
    return mosquitto_socks5_set(mosq, "127.0.0.1", relay->Port(), relay->User().c_str(), relay->Password().c_str());
}

}  // namespace Mq
