/*
 * Binds a UDP socket to the loopback address with port 0, so the kernel picks a free port, which
 * is then read back with getsockname. Drain collects, without blocking, every datagram already
 * queued.
 */
#include "../udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

UdpReceiver::UdpReceiver()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    fd_ = fd;
    // A 1 MiB receive buffer keeps queued datagrams from being dropped before Drain runs.
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

UdpReceiver::~UdpReceiver()
{
    ::close(static_cast<int>(fd_));
}

std::vector<std::string> UdpReceiver::Drain()
{
    std::vector<std::string> out;
    char buf[65536];
    for (;;) {
        // MSG_DONTWAIT makes recv fail instead of waiting once the queue is empty, so the loop
        // ends at the first error. Each datagram becomes one string.
        ssize_t n = ::recv(static_cast<int>(fd_), buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0)
            break;
        out.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return out;
}
