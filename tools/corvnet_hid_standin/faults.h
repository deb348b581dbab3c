// Fault switches of the stand-in, read from the environment when a handle or
// socket is made (so a test sets them before it starts the case):
//   CORVNET_STANDIN_VALID=N         Lwip_valid answers N (default 0)
//   CORVNET_STANDIN_FAULTS=a,b,...  connect-refused: Lwip_tcp_connect fails at once
//                                   sndbuf-full:     the send buffer never has room
//                                   write-fail:      every Lwip_tcp_write fails
//   CORVNET_STANDIN_DROP_AFTER=N    a connection drops after N received bytes
//   CORVNET_STANDIN_SNDBUF=N        send buffer size in bytes (default 8192)
//   CORVNET_STANDIN_SOCKET_BASE=N   first socket number handed out (default 3)
#pragma once

#include <cstdint>

namespace standin {

struct Faults {
    bool connect_refused = false;
    bool sndbuf_full = false;
    bool write_fail = false;
    uint64_t drop_after = 0;  // 0: never
    uint16_t sndbuf = 8192;

    static Faults FromEnvironment();
    static int ValidAnswer();
    static int SocketBase();
};

}  // namespace standin
