// The Lwip_impl_ entries the program's forwarders look up. Without
// CORVNET_STANDIN_PARTIAL every entry is there; the partial build lacks
// Lwip_impl_valid and Lwip_impl_init, as a library of the wrong version would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "faults.h"
#include "lwip_bridge/lwip_types.h"
#include "socket_table.h"
#include "stack.h"

// C linkage keeps the plain entry names the forwarders look up, and default visibility exports
// them from the shared library.
#define STANDIN_API extern "C" __attribute__((visibility("default")))

using standin::SocketTable;
using standin::Stack;
using standin::TlsTcp;

namespace {

// Converts an lwIP IPv4 address to the host's form, copying port and address unchanged, since both
// are already in network order. A null address, one too short or one not IPv4 returns false, and
// callers then fail with -1.
bool ToHost(const LwipSockaddr* name, lwip_socklen_t length, sockaddr_in* out)
{
    if (name == nullptr || length < sizeof(LwipSockaddrIn) || name->sa_family != LWIP_AF_INET) {
        return false;
    }
    // Zeroing first clears sin_zero and every other field not set below.
    const auto* in = reinterpret_cast<const LwipSockaddrIn*>(name);
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = in->sin_port;
    out->sin_addr.s_addr = in->sin_addr.addr;
    return true;
}

// Writes the host address back in lwIP form only if the caller's buffer holds a whole
// LwipSockaddrIn; otherwise name and length stay untouched and no error is reported.
void FromHost(const sockaddr_in& address, LwipSockaddr* name, lwip_socklen_t* length)
{
    if (name == nullptr || length == nullptr || *length < sizeof(LwipSockaddrIn)) {
        return;
    }
    LwipSockaddrIn in{};
    // The lwIP layout carries its own length byte, which host sockaddr_in has no value for.
    in.sin_len = sizeof in;
    in.sin_family = LWIP_AF_INET;
    in.sin_port = address.sin_port;
    in.sin_addr.addr = address.sin_addr.s_addr;
    std::memcpy(name, &in, sizeof in);
    *length = sizeof in;
}

// Only these four lwIP level and option pairs map to host options; any other returns false, and
// get/setsockopt then fail with -1.
bool HostOption(int level, int optname, int* host_level, int* host_name)
{
    if (level == LWIP_SOL_SOCKET && optname == LWIP_SO_ERROR) {
        *host_level = SOL_SOCKET;
        *host_name = SO_ERROR;
    } else if (level == LWIP_SOL_SOCKET && optname == 0x0008) {
        *host_level = SOL_SOCKET;
        *host_name = SO_KEEPALIVE;
    } else if (level == LWIP_SOL_SOCKET && optname == 0x0004) {
        *host_level = SOL_SOCKET;
        *host_name = SO_REUSEADDR;
    } else if (level == LWIP_IPPROTO_TCP && optname == LWIP_TCP_NODELAY) {
        *host_level = IPPROTO_TCP;
        *host_name = TCP_NODELAY;
    } else {
        return false;
    }
    return true;
}

// Sets or clears O_NONBLOCK and keeps every other flag; returns -1 if either fcntl fails, else 0.
int SetNonBlocking(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0 ? -1 : 0;
}

}  // namespace

#ifndef CORVNET_STANDIN_PARTIAL
STANDIN_API int Lwip_impl_valid(void)
{
    return standin::Faults::ValidAnswer();
}

STANDIN_API int Lwip_impl_init(void)
{
    return Stack::Get().Start();
}
#endif

STANDIN_API void Lwip_impl_exit(void)
{
    Stack::Get().Stop();
}

// Returns the previous log function as a void pointer, so a caller can restore it by passing it
// back.
STANDIN_API void* Lwip_impl_set_logdev(LwipLogFunc log)
{
    LwipLogFunc previous = Stack::Get().Log();
    Stack::Get().SetLog(log);
    return reinterpret_cast<void*>(previous);
}

// Builds a TLS client context that trusts each certificate in the PEM buffer. It returns null when
// the context cannot be made, when pem is null or when no certificate was added.
STANDIN_API LwipTlsConfig* Lwip_impl_create_tls_config(const unsigned char* pem, size_t length)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr || pem == nullptr) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(length));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    // PEM_read_bio_X509 returns null at the buffer's end or on unreadable data, which ends the
    // loop; certificates read before that point stay added.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, cert) == 1 ? 1 : 0;
        X509_free(cert);
    }
    BIO_free(bio);
    // The read that ends the loop leaves an entry on OpenSSL's error queue; clearing it keeps
    // later error checks on this thread from seeing it.
    ERR_clear_error();
    if (added == 0) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // The dongle's certificate must chain to the given authority.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The config handle is the SSL_CTX itself; every TLS TCP object is created from it, and
    // Lwip_impl_free_tls_config frees it.
    return reinterpret_cast<LwipTlsConfig*>(ctx);
}

STANDIN_API void Lwip_impl_free_tls_config(LwipTlsConfig* config)
{
    SSL_CTX_free(reinterpret_cast<SSL_CTX*>(config));
}

STANDIN_API LwipTcp* Lwip_impl_create_tls_tcp(LwipTlsConfig* config, int flags)
{
    // A null config returns null before the stack is asked for a connection.
    if (config == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<LwipTcp*>(Stack::Get().Create(reinterpret_cast<SSL_CTX*>(config)));
}

STANDIN_API int Lwip_impl_init_tcp(LwipTcp* tcp, const LwipTcpCallbacks* callbacks)
{
    return Stack::Get().InitTcp(reinterpret_cast<TlsTcp*>(tcp), callbacks);
}

STANDIN_API int8_t Lwip_impl_tcp_connect(LwipTcp* tcp, const char* ip, uint16_t port)
{
    return Stack::Get().Connect(reinterpret_cast<TlsTcp*>(tcp), ip, port);
}

STANDIN_API uint16_t Lwip_impl_tcp_sndbuf_available_size(LwipTcp* tcp)
{
    return Stack::Get().SendBufferFree(reinterpret_cast<TlsTcp*>(tcp));
}

STANDIN_API int8_t Lwip_impl_tcp_write(LwipTcp* tcp, const void* data, uint16_t length, uint8_t flags)
{
    return Stack::Get().Write(reinterpret_cast<TlsTcp*>(tcp), data, length);
}

STANDIN_API int8_t Lwip_impl_tcp_send_flush(LwipTcp* tcp)
{
    return 0;  // the stack's thread sends as soon as it can
}

STANDIN_API void Lwip_impl_tcp_getaddr(LwipTcp* tcp, int local, char* text, uint16_t* port)
{
    Stack::Get().GetAddr(reinterpret_cast<TlsTcp*>(tcp), local, text, port);
}

STANDIN_API void Lwip_impl_tcp_abort(LwipTcp* tcp)
{
    Stack::Get().Abort(reinterpret_cast<TlsTcp*>(tcp));
}

STANDIN_API int8_t Lwip_impl_tcp_close(LwipTcp* tcp)
{
    return Stack::Get().Close(reinterpret_cast<TlsTcp*>(tcp));
}

// Only shutting both directions closes the connection through the stack; a one-way shutdown
// returns 0 and changes nothing.
STANDIN_API int8_t Lwip_impl_tcp_shutdown(LwipTcp* tcp, int shut_rx, int shut_tx)
{
    if (shut_rx && shut_tx) {
        return Stack::Get().Close(reinterpret_cast<TlsTcp*>(tcp));
    }
    return 0;
}

// Accepts only IPv4 stream sockets. The host socket is close-on-exec, and SocketTable hands back
// the number the caller uses from then on.
STANDIN_API int Lwip_impl_socket(int domain, int type, int protocol)
{
    if (domain != LWIP_AF_INET || type != LWIP_SOCK_STREAM) {
        return -1;
    }
    return SocketTable::Get().Add(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol));
}

STANDIN_API int Lwip_impl_bind(int s, const LwipSockaddr* name, lwip_socklen_t namelen)
{
    sockaddr_in address;
    // Each socket entry first maps the caller's number to a host fd; a negative fd fails the call
    // with -1.
    const int fd = SocketTable::Get().Host(s);
    if (fd < 0 || !ToHost(name, namelen, &address)) {
        return -1;
    }
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
}

STANDIN_API int Lwip_impl_connect(int s, const LwipSockaddr* name, lwip_socklen_t namelen)
{
    sockaddr_in address;
    const int fd = SocketTable::Get().Host(s);
    if (fd < 0 || !ToHost(name, namelen, &address)) {
        return -1;
    }
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
}

STANDIN_API int Lwip_impl_listen(int s, int backlog)
{
    const int fd = SocketTable::Get().Host(s);
    return fd >= 0 && ::listen(fd, backlog) == 0 ? 0 : -1;
}

STANDIN_API int Lwip_impl_accept(int s, LwipSockaddr* addr, lwip_socklen_t* addrlen)
{
    const int fd = SocketTable::Get().Host(s);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // accept4 makes the accepted socket close-on-exec in the same call, and the new socket gets
    // its own table number.
    const int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (accepted < 0) {
        return -1;
    }
    // The peer address reaches the caller only if its buffer is large enough; the accept succeeds
    // either way.
    FromHost(address, addr, addrlen);
    return SocketTable::Get().Add(accepted);
}

STANDIN_API int Lwip_impl_getsockname(int s, LwipSockaddr* name, lwip_socklen_t* namelen)
{
    const int fd = SocketTable::Get().Host(s);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    FromHost(address, name, namelen);
    return 0;
}

STANDIN_API int Lwip_impl_getpeername(int s, LwipSockaddr* name, lwip_socklen_t* namelen)
{
    const int fd = SocketTable::Get().Host(s);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    FromHost(address, name, namelen);
    return 0;
}

STANDIN_API int Lwip_impl_getsockopt(int s, int level, int optname, void* optval, lwip_socklen_t* optlen)
{
    int host_level = 0;
    int host_name = 0;
    const int fd = SocketTable::Get().Host(s);
    // Only int-sized options from HostOption pass through, so the caller's buffer must hold at
    // least an int.
    if (fd < 0 || optval == nullptr || optlen == nullptr || *optlen < sizeof(int)
        || !HostOption(level, optname, &host_level, &host_name)) {
        return -1;
    }
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, host_level, host_name, &value, &length) != 0) {
        return -1;
    }
    // The result is written back as one int, and optlen is set to its size.
    std::memcpy(optval, &value, sizeof value);
    *optlen = sizeof value;
    return 0;
}

STANDIN_API int Lwip_impl_setsockopt(int s, int level, int optname, const void* optval, lwip_socklen_t optlen)
{
    int host_level = 0;
    int host_name = 0;
    const int fd = SocketTable::Get().Host(s);
    if (fd < 0 || optval == nullptr || optlen < sizeof(int) || !HostOption(level, optname, &host_level, &host_name)) {
        return -1;
    }
    // Exactly sizeof(int) bytes go to the host, whatever larger optlen was given.
    return ::setsockopt(fd, host_level, host_name, optval, sizeof(int)) == 0 ? 0 : -1;
}

STANDIN_API int Lwip_impl_ioctl(int s, long cmd, void* argp)
{
    const int fd = SocketTable::Get().Host(s);
    // FIONBIO is the only command; argp points to an int, and a nonzero value turns non-blocking
    // on.
    if (fd < 0 || cmd != LWIP_FIONBIO || argp == nullptr) {
        return -1;
    }
    int on = 0;
    std::memcpy(&on, argp, sizeof on);
    return SetNonBlocking(fd, on != 0);
}

STANDIN_API int Lwip_impl_fcntl(int s, int cmd, int val)
{
    const int fd = SocketTable::Get().Host(s);
    if (fd < 0) {
        return -1;
    }
    // GETFL reports only non-blocking, as LWIP_O_NONBLOCK, and drops every other host flag. SETFL
    // changes only non-blocking and keeps the host's other flags.
    if (cmd == LWIP_F_GETFL) {
        const int flags = ::fcntl(fd, F_GETFL);
        return flags < 0 ? -1 : ((flags & O_NONBLOCK) ? LWIP_O_NONBLOCK : 0);
    }
    if (cmd == LWIP_F_SETFL) {
        return SetNonBlocking(fd, (val & LWIP_O_NONBLOCK) != 0);
    }
    return -1;
}

// Answers lwIP select with poll. Each set is a bit array in which socket s is bit s % 8 of byte s
// / 8; for example, socket 10 is bit 2 of byte 1.
STANDIN_API int Lwip_impl_select(int maxfdp1, unsigned char* readset, unsigned char* writeset, unsigned char* exceptset,
                                 LwipTimeval* timeout)
{
    if (maxfdp1 < 0) {
        return -1;
    }
    struct Watched {
        int s;
        bool read;
        bool write;
    };
    std::vector<Watched> watched;
    std::vector<pollfd> fds;
    for (int s = 0; s < maxfdp1; ++s) {
        const unsigned char bit = static_cast<unsigned char>(1u << (s % 8));
        const bool read = readset != nullptr && (readset[s / 8] & bit) != 0;
        const bool write = writeset != nullptr && (writeset[s / 8] & bit) != 0;
        if (!read && !write) {
            continue;
        }
        const int fd = SocketTable::Get().Host(s);
        if (fd < 0) {
            // Any watched number without a host fd fails the whole call before it waits.
            return -1;
        }
        watched.push_back({s, read, write});
        fds.push_back({fd, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0});
    }
    int wait_ms = -1;
    if (timeout != nullptr) {
        // Converts the timeout to milliseconds and drops the sub-millisecond rest: 1 s and 2500 µs
        // wait 1002 ms. A null timeout waits without limit (-1).
        wait_ms = static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000);
    }
    const int rc = ::poll(fds.data(), fds.size(), wait_ms);
    if (rc < 0) {
        return -1;
    }
    // After the poll, every given set is cleared over (maxfdp1 + 7) / 8 bytes, so only ready
    // sockets stay marked; maxfdp1 9 clears 2 bytes. exceptset is only cleared.
    const size_t bytes = (static_cast<size_t>(maxfdp1) + 7) / 8;
    for (unsigned char* set : {readset, writeset, exceptset}) {
        if (set != nullptr) {
            std::memset(set, 0, bytes);
        }
    }
    int ready = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        const int s = watched[i].s;
        const unsigned char bit = static_cast<unsigned char>(1u << (s % 8));
        const short revents = fds[i].revents;
        // Hang-up and error count as ready for both reading and writing. A socket ready both ways
        // adds 2 to the result.
        if (watched[i].read && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readset[s / 8] |= bit;
            ++ready;
        }
        if (watched[i].write && (revents & (POLLOUT | POLLHUP | POLLERR)) != 0) {
            writeset[s / 8] |= bit;
            ++ready;
        }
    }
    return ready;
}

STANDIN_API lwip_ssize_t Lwip_impl_send(int s, const void* data, size_t size, int flags)
{
    const int fd = SocketTable::Get().Host(s);
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    return fd < 0 ? -1 : ::send(fd, data, size, MSG_NOSIGNAL);
}

STANDIN_API lwip_ssize_t Lwip_impl_recv(int s, void* mem, size_t len, int flags)
{
    const int fd = SocketTable::Get().Host(s);
    return fd < 0 ? -1 : ::recv(fd, mem, len, 0);
}

STANDIN_API lwip_ssize_t Lwip_impl_read(int s, void* mem, size_t len)
{
    const int fd = SocketTable::Get().Host(s);
    return fd < 0 ? -1 : ::recv(fd, mem, len, 0);
}

STANDIN_API lwip_ssize_t Lwip_impl_write(int s, const void* data, size_t size)
{
    const int fd = SocketTable::Get().Host(s);
    return fd < 0 ? -1 : ::send(fd, data, size, MSG_NOSIGNAL);
}

STANDIN_API lwip_ssize_t Lwip_impl_recvfrom(int s, void* mem, size_t len, int flags, LwipSockaddr* from,
                                            lwip_socklen_t* fromlen)
{
    const int fd = SocketTable::Get().Host(s);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const ssize_t n = ::recvfrom(fd, mem, len, 0, reinterpret_cast<sockaddr*>(&address), &length);
    // The sender's address is written back only when the host filled a whole sockaddr_in.
    if (n >= 0 && length >= sizeof address) {
        FromHost(address, from, fromlen);
    }
    return n;
}

STANDIN_API lwip_ssize_t Lwip_impl_sendto(int s, const void* data, size_t size, int flags, const LwipSockaddr* to,
                                          lwip_socklen_t tolen)
{
    const int fd = SocketTable::Get().Host(s);
    if (fd < 0) {
        return -1;
    }
    // Without a destination, the data goes out on the connected socket.
    if (to == nullptr) {
        return ::send(fd, data, size, MSG_NOSIGNAL);
    }
    sockaddr_in address;
    if (!ToHost(to, tolen, &address)) {
        return -1;
    }
    return ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

STANDIN_API int Lwip_impl_shutdown(int s, int how)
{
    const int fd = SocketTable::Get().Host(s);
    // Any how other than LWIP_SHUT_RD or LWIP_SHUT_WR shuts both directions.
    const int host_how = how == LWIP_SHUT_RD ? SHUT_RD : (how == LWIP_SHUT_WR ? SHUT_WR : SHUT_RDWR);
    return fd >= 0 && ::shutdown(fd, host_how) == 0 ? 0 : -1;
}

STANDIN_API int Lwip_impl_close(int s)
{
    // Remove takes the number out of the table and returns its host fd, which is then closed; an
    // unknown number gives -1.
    const int fd = SocketTable::Get().Remove(s);
    return fd >= 0 && ::close(fd) == 0 ? 0 : -1;
}

STANDIN_API uint16_t Lwip_impl_htons(uint16_t n)
{
    return htons(n);
}

STANDIN_API uint32_t Lwip_impl_htonl(uint32_t n)
{
    return htonl(n);
}

STANDIN_API uint16_t Lwip_impl_ntohs(uint16_t n)
{
    return ntohs(n);
}

STANDIN_API uint32_t Lwip_impl_ntohl(uint32_t n)
{
    return ntohl(n);
}

STANDIN_API uint32_t Lwip_impl_inet_addr(const char* cp)
{
    in_addr address{};
    // A null or unparsable text returns LWIP_INADDR_NONE; a parsed address stays in network order.
    return cp != nullptr && ::inet_pton(AF_INET, cp, &address) == 1 ? address.s_addr : LWIP_INADDR_NONE;
}

STANDIN_API int Lwip_impl_inet_aton(const char* cp, LwipInAddr* addr)
{
    in_addr address{};
    if (cp == nullptr || ::inet_pton(AF_INET, cp, &address) != 1) {
        return 0;
    }
    if (addr != nullptr) {
        addr->addr = address.s_addr;
    }
    return 1;
}

STANDIN_API char* Lwip_impl_inet_ntoa(LwipInAddr addr)
{
    // Each thread has its own buffer, which that thread's next call overwrites.
    static thread_local char text[INET_ADDRSTRLEN];
    in_addr address{};
    address.s_addr = addr.addr;
    return ::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr ? nullptr : text;
}

STANDIN_API const char* Lwip_impl_inet_ntop(int af, const void* src, char* dst, lwip_socklen_t size)
{
    // Only IPv4: any other family gives null here and -1 from inet_pton.
    return af == LWIP_AF_INET ? ::inet_ntop(AF_INET, src, dst, size) : nullptr;
}

STANDIN_API int Lwip_impl_inet_pton(int af, const char* src, void* dst)
{
    return af == LWIP_AF_INET ? ::inet_pton(AF_INET, src, dst) : -1;
}

// The stack has no resolver: only dotted IPv4 addresses are answered.
STANDIN_API int Lwip_impl_getaddrinfo(const char* nodename, const char* servname, const LwipAddrinfo* hints,
                                      LwipAddrinfo** res)
{
    // Every failure, including a name that is not a dotted IPv4 address, returns this one code.
    constexpr int kEaiFail = 202;
    in_addr address{};
    if (res == nullptr || nodename == nullptr || ::inet_pton(AF_INET, nodename, &address) != 1) {
        return kEaiFail;
    }
    // The addrinfo and its address share one calloc block, with the address right after the
    // struct. Zeroed memory leaves ai_next null, so the result is a one-entry list.
    auto* info = static_cast<LwipAddrinfo*>(std::calloc(1, sizeof(LwipAddrinfo) + sizeof(LwipSockaddrIn)));
    auto* in = reinterpret_cast<LwipSockaddrIn*>(info + 1);
    in->sin_len = sizeof *in;
    in->sin_family = LWIP_AF_INET;
    // servname is read as a decimal port: "443" becomes htons(443), and text that atoi cannot read
    // gives port 0.
    in->sin_port = htons(static_cast<uint16_t>(servname != nullptr ? std::atoi(servname) : 0));
    in->sin_addr.addr = address.s_addr;
    info->ai_family = LWIP_AF_INET;
    // Takes the socket type from hints when given, else stream.
    info->ai_socktype = hints != nullptr ? hints->ai_socktype : LWIP_SOCK_STREAM;
    info->ai_addrlen = sizeof *in;
    info->ai_addr = reinterpret_cast<LwipSockaddr*>(in);
    *res = info;
    return 0;
}

STANDIN_API void Lwip_impl_freeaddrinfo(LwipAddrinfo* ai)
{
    // Frees each entry along ai_next; one free per block also releases the address stored inside
    // it.
    while (ai != nullptr) {
        LwipAddrinfo* next = ai->ai_next;
        std::free(ai);
        ai = next;
    }
}
