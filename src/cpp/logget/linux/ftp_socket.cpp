#include "cpp/logget/ftp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace ftpsock {
namespace {

std::string ErrnoText(int err)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof(buf));
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

void SetError(std::string* error, int err)
{
    if (error) {
        *error = ErrnoText(err);
    }
}

int Fd(Handle sock)
{
    return static_cast<int>(sock);
}

}  // namespace

bool Startup(std::string* error)
{
    return true;
}

bool ServicePort(const char* service, std::uint16_t* port, std::string* error)
{
    // getservbyname is not reentrant; getservbyname_r is.
    struct servent entry;
    struct servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(service, "tcp", &entry, buf, sizeof(buf), &found) != 0 || found == nullptr) {
        if (error) {
            *error = std::string("unknown service ") + service;
        }
        return false;
    }
    *port = ntohs(static_cast<std::uint16_t>(found->s_port));
    return true;
}

bool ResolveHost(const char* host, std::uint32_t* addr, std::string* error)
{
    struct in_addr parsed;
    if (inet_pton(AF_INET, host, &parsed) == 1) {
        *addr = ntohl(parsed.s_addr);
        return true;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        if (error) {
            *error = rc == EAI_SYSTEM ? ErrnoText(errno) : std::string(gai_strerror(rc));
        }
        return false;
    }
    *addr = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
    return true;
}

Handle OpenTcp(std::string* error)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        SetError(error, errno);
        return kInvalid;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        SetError(error, errno);
        close(fd);
        return kInvalid;
    }
    return fd;
}

bool Connect(Handle sock, const Endpoint& to, std::string* error)
{
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.addr);
    sa.sin_port = htons(to.port);
    // A shutdown(2) from another thread aborts a connect still in progress.
    if (connect(Fd(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        SetError(error, errno);
        return false;
    }
    return true;
}

bool PeerEndpoint(Handle sock, Endpoint* peer, std::string* error)
{
    struct sockaddr_in sa;
    socklen_t len = sizeof(sa);
    if (getpeername(Fd(sock), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        SetError(error, errno);
        return false;
    }
    if (sa.sin_family != AF_INET) {
        if (error) {
            *error = "peer is not IPv4";
        }
        return false;
    }
    peer->addr = ntohl(sa.sin_addr.s_addr);
    peer->port = ntohs(sa.sin_port);
    return true;
}

bool SendAll(Handle sock, const char* data, std::size_t len, std::string* error)
{
    while (len > 0) {
        const ssize_t n = send(Fd(sock), data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetError(error, errno);
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

long Receive(Handle sock, char* buf, std::size_t len, std::string* error)
{
    for (;;) {
        const ssize_t n = recv(Fd(sock), buf, len, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            SetError(error, errno);
        }
        return static_cast<long>(n);
    }
}

void Shutdown(Handle sock)
{
    shutdown(Fd(sock), SHUT_RDWR);
}

void Close(Handle sock)
{
    close(Fd(sock));
}

}  // namespace ftpsock
