// One TLS-capable TCP handle of the stand-in stack. Owned by the Stack,
// which keeps it (dead) until the process ends: a caller may still pass the
// pointer after the error callback, and must then get an error, not a crash.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <vector>

#include "faults.h"
#include "lwip_bridge/lwip_types.h"

namespace standin {

struct TlsTcp {
    enum class State { Idle, Connecting, Handshaking, Connected, Dead };

    // Touched under the stack's lock by every thread.
    State state = State::Idle;
    bool has_callbacks = false;
    LwipTcpCallbacks callbacks{};
    bool abort_requested = false;
    std::vector<uint8_t> send_buffer;
    Faults faults;
    int fd = -1;

    // Touched by the stack's thread only.
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool handshake_wants_write = false;
    uint64_t received = 0;
};

}  // namespace standin
