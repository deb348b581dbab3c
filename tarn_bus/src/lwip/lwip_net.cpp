/*
 * Opens TCP connections and a loopback socket pair through the bridge's socket calls. TryConnect
 * starts a non-blocking connect, waits for the socket to become writable with Lwip_select, and
 * reads SO_ERROR to learn the outcome. LwipConnectBroker wraps TryConnect with libmosquitto-style
 * trace lines. LwipSocketPair listens on an ephemeral loopback port, connects to it and accepts,
 * and only then switches both ends to non-blocking.
 */
#include "lwip/lwip_net.h"

#include <mosquitto.h>

#include <cstdio>

#include "lwip/lwip_fd_set.h"
#include "lwip_bridge/lwip_bridge.h"

namespace Mq {
namespace {

LwipSockaddrIn Address(uint32_t ip, int port)
{
    LwipSockaddrIn address{};
    // The length field and family are filled in as the bridge's sockaddr expects, and the port is
    // converted to network order.
    address.sin_len = sizeof address;
    address.sin_family = LWIP_AF_INET;
    address.sin_port = Lwip_htons(static_cast<uint16_t>(port));
    address.sin_addr.addr = ip;
    return address;
}

const LwipSockaddr* AsSockaddr(const LwipSockaddrIn* address)
{
    return reinterpret_cast<const LwipSockaddr*>(address);
}

bool SetNonBlocking(int s)
{
    int on = 1;
    return Lwip_ioctl(s, LWIP_FIONBIO, &on) == 0;
}

int TryConnect(const std::string& ip, int port)
{
    const int s = Lwip_socket(LWIP_AF_INET, LWIP_SOCK_STREAM, 0);
    if (s < 0) {
        std::printf("Cannot Connect the broker: %d\n", 0);
        return -1;
    }
    // A socket that stays blocking is still used; only the trace line records the failure.
    if (!SetNonBlocking(s)) {
        std::printf("net__socket_nonblock\n");
    }
    const LwipSockaddrIn address = Address(Lwip_inet_addr(ip.c_str()), port);
    // Every -1 from connect, whether the connect is in progress or has failed outright, is settled
    // by the wait and the pending socket error below.
    if (Lwip_connect(s, AsSockaddr(&address), sizeof address) == -1) {
        LwipFdSet writable;
        writable.Add(s);
        LwipTimeval limit{1, 0};
        const int ready = Lwip_select(writable.Count(), nullptr, writable.Data(writable.Count()), nullptr, &limit);
        int pending = 0;
        lwip_socklen_t length = sizeof pending;
        const int rc = Lwip_getsockopt(s, LWIP_SOL_SOCKET, LWIP_SO_ERROR, &pending, &length);
        std::printf("Lwip_getsockopt: %d, %d\n", pending, rc);
        // The attempt fails when the socket is not writable within the second or SO_ERROR is
        // nonzero. The socket is then closed and -1 returned.
        if (ready < 1 || pending != 0) {
            std::printf("Cannot Connect the broker: %d\n", 0);
            Lwip_close(s);
            return -1;
        }
    }
    // Requests and replies are small; Nagle would hold the QoS 2 handshake.
    int no_delay = 1;
    Lwip_setsockopt(s, LWIP_IPPROTO_TCP, LWIP_TCP_NODELAY, &no_delay, sizeof no_delay);
    std::printf("Connect broker succuss: %d\n", s);
    return s;
}

}  // namespace

int LwipConnectBroker(const std::string& ip, int port)
{
    // No bind address; the connection never blocks its caller's loop.
    std::printf("\nnet__try_connect_tcp_lwip: %s, %d, %s, %d\n", ip.c_str(), port, "", 0);
    const int s = TryConnect(ip, port);
    // Every failure is reported as a timeout code, whatever its cause.
    std::printf("net__try_connect: %d\n", s < 0 ? MOSQ_ERR_TIMEOUT : MOSQ_ERR_SUCCESS);
    std::fflush(stdout);
    return s;
}

bool LwipSocketPair(int* read_end, int* write_end)
{
    *read_end = -1;
    *write_end = -1;
    // Both outputs stay -1 until the very end, so every failure path leaves them unset.
    const int listener = Lwip_socket(LWIP_AF_INET, LWIP_SOCK_STREAM, 0);
    if (listener < 0) {
        std::printf("Lwip_socket error\n");
        std::fflush(stdout);
        return false;
    }
    // Port 0 lets the stack pick a free port, which getsockname then reports.
    const LwipSockaddrIn loopback = Address(Lwip_inet_addr("127.0.0.1"), 0);
    LwipSockaddrIn bound{};
    lwip_socklen_t length = sizeof bound;
    const char* failure = nullptr;
    if (Lwip_bind(listener, AsSockaddr(&loopback), sizeof loopback) != 0) {
        failure = "Lwip_bind error\n";
    } else if (Lwip_listen(listener, 1) != 0) {
        failure = "Lwip_listen error\n";
    } else if (Lwip_getsockname(listener, reinterpret_cast<LwipSockaddr*>(&bound), &length) != 0) {
        failure = "Lwip_getsockname error\n";
    }
    if (failure != nullptr) {
        std::printf("%s", failure);
        std::fflush(stdout);
        Lwip_close(listener);
        return false;
    }
    const int connecting = Lwip_socket(LWIP_AF_INET, LWIP_SOCK_STREAM, 0);
    if (connecting < 0) {
        std::printf("socket error\n");
        std::fflush(stdout);
        Lwip_close(listener);
        return false;
    }
    // A blocking connect to a listening loopback socket completes at once.
    LwipSockaddrIn target = Address(Lwip_inet_addr("127.0.0.1"), 0);
    target.sin_port = bound.sin_port;
    const bool connected = Lwip_connect(connecting, AsSockaddr(&target), sizeof target) == 0;
    // accept is tried only after the connect has completed. The listener is closed in either case,
    // because it only ever serves this one connection.
    const int accepted = connected ? Lwip_accept(listener, nullptr, nullptr) : -1;
    Lwip_close(listener);
    if (accepted < 0) {
        std::printf("socket error\n");
        std::fflush(stdout);
        Lwip_close(connecting);
        return false;
    }
    // Non-blocking mode is set only now, so the connect and accept above could block until they
    // finished.
    SetNonBlocking(connecting);
    SetNonBlocking(accepted);
    std::printf("net__socketpair socket: %d, %d\n", accepted, connecting);
    std::fflush(stdout);
    *read_end = accepted;
    *write_end = connecting;
    return true;
}

}  // namespace Mq
