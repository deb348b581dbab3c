/*
 * Winsock side of UdpReceiver. The constructor starts Winsock and opens a non-blocking UDP socket
 * with a 1 MiB receive buffer. The socket is bound to loopback at port 0 so the system picks a
 * free port, which getsockname then reports. Every failure after WSAStartup calls WSACleanup
 * before throwing, and the destructor closes the socket and calls it again. Drain can be called at
 * any time, because a read on an empty queue fails instead of blocking.
 */
#include "../udp_receiver.h"

#include <winsock2.h>

#include <stdexcept>

UdpReceiver::UdpReceiver()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("WSAStartup failed");
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        throw std::runtime_error("socket failed");
    }
    fd_ = static_cast<std::intptr_t>(s);
    int size = 1 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size));
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0, so bind chooses the port.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::closesocket(s);
        WSACleanup();
        throw std::runtime_error("bind failed");
    }
    int len = sizeof(addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

UdpReceiver::~UdpReceiver()
{
    ::closesocket(static_cast<SOCKET>(fd_));
    WSACleanup();
}

std::vector<std::string> UdpReceiver::Drain()
{
    std::vector<std::string> out;
    char buf[65536];
    for (;;) {
        // On the non-blocking socket, recv fails once the queue is empty, and that ends the loop;
        // any other error ends it too. The 65536-byte buffer holds any UDP datagram whole. An
        // empty datagram is kept as an empty string.
        const int n = ::recv(static_cast<SOCKET>(fd_), buf, sizeof(buf), 0);
        if (n < 0)
            break;
        out.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return out;
}
