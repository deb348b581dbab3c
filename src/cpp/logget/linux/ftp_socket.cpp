/*
 * Implements the ftpsock calls on Linux over POSIX sockets, where a Handle is a file descriptor
 * converted by Fd. Addresses are IPv4 only and kept in host byte order in Endpoint, converted with
 * htonl and htons at each system call. The abort event is an eventfd: RaiseAbortEvent makes it
 * readable, and Connect polls it beside the connecting socket. Shutdown wakes a send or recv
 * blocked in another thread. Failures write errno text into error when error is not null.
 */
#include "cpp/logget/ftp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace ftpsock {
namespace {

std::string ErrnoText(int err)
{
    // GNU strerror_r returns a pointer that may be buf or a static string; only that pointer is
    // used.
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

// Linux sockets need no start-up, so this always succeeds.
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
    // A name that is not found gives 0 with found left null, so both are checked.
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
    // A dotted IPv4 address is used as it stands, without a lookup.
    if (inet_pton(AF_INET, host, &parsed) == 1) {
        *addr = ntohl(parsed.s_addr);
        return true;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    // Only the first address returned is used; EAI_SYSTEM means the cause is in errno.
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

Handle OpenAbortEvent(std::string* error)
{
    // Non-blocking so that a write to a counter near its maximum fails instead of waiting. The
    // counter is never read here, so once raised it stays raised.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        SetError(error, errno);
        return kInvalid;
    }
    return fd;
}

void RaiseAbortEvent(Handle event)
{
    const std::uint64_t one = 1;
    // A full counter is raised already; nothing else can fail here.
    [[maybe_unused]] const ssize_t n = write(Fd(event), &one, sizeof(one));
}

void CloseAbortEvent(Handle event)
{
    close(Fd(event));
}

ConnectResult Connect(Handle sock, const Endpoint& to, Handle abort_event, std::string* error)
{
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.addr);
    sa.sin_port = htons(to.port);
    const int fd = Fd(sock);
    // The original flags are restored below, so the socket is blocking again for SendAll and
    // Receive.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        SetError(error, errno);
        return ConnectResult::kFailed;
    }
    // A blocking connect would not notice a shutdown(2) made before it began;
    // polling the socket together with the abort event notices either.
    int err = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        err = errno;
    }
    // The wait covers three cases: a connect in progress; one interrupted by a signal, which goes
    // on in the background; and an immediate success when an abort event exists, so that an abort
    // raised before the call still wins.
    if (err == EINPROGRESS || err == EINTR || (err == 0 && abort_event != kInvalid)) {
        struct pollfd waits[2] = {{fd, POLLOUT, 0}, {Fd(abort_event), POLLIN, 0}};
        const nfds_t count = abort_event != kInvalid ? 2 : 1;
        int rc;
        do {
            // Timeout 0 only checks an already connected socket. Timeout -1 waits without limit
            // until the socket is writable or the event is raised.
            rc = poll(waits, count, err == 0 ? 0 : -1);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            err = errno;
        } else if (count == 2 && (waits[1].revents & POLLIN) != 0) {
            err = ECANCELED;
        } else if (err != 0) {
            socklen_t len = sizeof(err);
            // SO_ERROR holds the outcome of the asynchronous connect: 0 on success, or an error
            // such as ECONNREFUSED.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                err = errno;
            }
        }
    }
    // A failure to restore the flags only counts when the connect itself succeeded.
    if (fcntl(fd, F_SETFL, flags) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        SetError(error, err);
        switch (err) {
            case ECONNREFUSED: return ConnectResult::kRefused;
            case ETIMEDOUT: return ConnectResult::kTimedOut;
            case ECANCELED: return ConnectResult::kCancelled;
            default: return ConnectResult::kFailed;
        }
    }
    return ConnectResult::kConnected;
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
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = send(Fd(sock), data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetError(error, errno);
            return false;
        }
        // send may take only part of the buffer; the loop resumes with the rest.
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
        // 0 means the peer closed the connection; -1 means an error.
        return static_cast<long>(n);
    }
}

void Shutdown(Handle sock)
{
    // Wakes a send or recv blocked on this socket in another thread, while the descriptor stays
    // valid until Close.
    shutdown(Fd(sock), SHUT_RDWR);
}

void Close(Handle sock)
{
    close(Fd(sock));
}

}  // namespace ftpsock
