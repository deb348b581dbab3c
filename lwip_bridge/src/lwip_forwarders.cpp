/*
 * Defines the exported forwarders declared in lwip_bridge.h. Library opens the bridge library once
 * through the OS-specific loader, and Lookup asks it for one entry by name, giving null whenever
 * the library is absent. Each forwarder keeps its entry in its own function-local static, so the
 * result of the lookup, found or not, is fixed for the rest of the process. The two macros build
 * the forwarders that only pass arguments on. Lwip_valid, Lwip_init and Lwip_create_tls_config are
 * written out because they handle a missing library on their own.
 */
#include <cstdio>

#include "bridge_loader.h"
#include "lwip_bridge/lwip_bridge.h"

namespace {

// Loaded once per process on first use (a function-local static is
// initialised once even when several threads arrive together); never closed.
void* Library()
{
    // A failed open is kept as null too, so a library that appears after the first call is never
    // picked up.
    static void* const library = lwip_bridge::OpenBridgeLibrary();
    return library;
}

template <typename Fn>
Fn Lookup(const char* name)
{
    void* library = Library();
    // The entry's address is cast to the caller's function type; a call through it is only correct
    // when Fn matches the library's signature, which the macros take from the forwarder's own
    // parameter list.
    return library == nullptr ? nullptr : reinterpret_cast<Fn>(lwip_bridge::FindBridgeEntry(library, name));
}

}  // namespace

// Each entry is looked up on the first call of its forwarder, once.
#define LWIP_FORWARD(ret, name, fallback, params, args)  \
  ret Lwip_##name params                                 \
  {                                                      \
    using Fn = ret(*) params;                            \
    static const Fn fn = Lookup<Fn>("Lwip_impl_" #name); \
    if (fn == nullptr) {                                 \
      return fallback;                                   \
    }                                                    \
    return fn args;                                      \
  }

// With no entry the call does nothing, since a void forwarder has no value to fall back on.
#define LWIP_FORWARD_VOID(name, params, args)            \
  void Lwip_##name params                                \
  {                                                      \
    using Fn = void(*) params;                           \
    static const Fn fn = Lookup<Fn>("Lwip_impl_" #name); \
    if (fn != nullptr) {                                 \
      fn args;                                           \
    }                                                    \
  }

extern "C" {

int Lwip_valid(void)
{
    // The library is checked before the entry because Lookup alone gives null in both cases;
    // checking first lets callers tell 2 (nothing loaded) from 3 (loaded without Lwip_impl_valid).
    if (Library() == nullptr) {
        return LWIP_BRIDGE_LIBRARY_MISSING;
    }
    // Reached only once the library is loaded, so a null cached here always means the entry is
    // missing.
    static const auto fn = Lookup<int (*)()>("Lwip_impl_valid");
    return fn == nullptr ? LWIP_BRIDGE_ENTRY_MISSING : fn();
}

int Lwip_init(void)
{
    // The same two-step check as Lwip_valid, for Lwip_impl_init.
    if (Library() == nullptr) {
        return LWIP_BRIDGE_LIBRARY_MISSING;
    }
    static const auto fn = Lookup<int (*)()>("Lwip_impl_init");
    return fn == nullptr ? LWIP_BRIDGE_ENTRY_MISSING : fn();
}

LwipTlsConfig* Lwip_create_tls_config(const unsigned char* pem, size_t length)
{
    if (Library() == nullptr) {
        // Only the missing library is reported, on standard output with the function name and
        // line; a missing entry returns null without a message.
        std::printf("%s:%d error\n", __func__, __LINE__);
        return nullptr;
    }
    static const auto fn = Lookup<LwipTlsConfig* (*)(const unsigned char*, size_t)>("Lwip_impl_create_tls_config");
    return fn == nullptr ? nullptr : fn(pem, length);
}

// The third argument of LWIP_FORWARD is what a call gives without its entry, following each
// family's failure value. For example, LWIP_FORWARD(int, close, -1, (int s), (s)) becomes int
// Lwip_close(int s), which looks up "Lwip_impl_close" and returns -1 when it is not found.
LWIP_FORWARD_VOID(exit, (void), ())
LWIP_FORWARD(void*, set_logdev, nullptr, (LwipLogFunc log), (log))
LWIP_FORWARD_VOID(free_tls_config, (LwipTlsConfig * config), (config))
LWIP_FORWARD(LwipTcp*, create_tls_tcp, nullptr, (LwipTlsConfig * config, int flags), (config, flags))
LWIP_FORWARD(int, init_tcp, -1, (LwipTcp * tcp, const LwipTcpCallbacks* callbacks), (tcp, callbacks))
LWIP_FORWARD(int8_t, tcp_connect, LWIP_ERR_IF, (LwipTcp * tcp, const char* ip, uint16_t port), (tcp, ip, port))
LWIP_FORWARD(uint16_t, tcp_sndbuf_available_size, 0, (LwipTcp * tcp), (tcp))
LWIP_FORWARD(int8_t, tcp_write, LWIP_ERR_IF, (LwipTcp * tcp, const void* data, uint16_t length, uint8_t flags),
             (tcp, data, length, flags))
LWIP_FORWARD(int8_t, tcp_send_flush, LWIP_ERR_IF, (LwipTcp * tcp), (tcp))
LWIP_FORWARD_VOID(tcp_getaddr, (LwipTcp * tcp, int local, char* text, uint16_t* port), (tcp, local, text, port))
LWIP_FORWARD_VOID(tcp_abort, (LwipTcp * tcp), (tcp))
LWIP_FORWARD(int8_t, tcp_close, LWIP_ERR_IF, (LwipTcp * tcp), (tcp))
LWIP_FORWARD(int8_t, tcp_shutdown, LWIP_ERR_IF, (LwipTcp * tcp, int shut_rx, int shut_tx), (tcp, shut_rx, shut_tx))

LWIP_FORWARD(int, socket, -1, (int domain, int type, int protocol), (domain, type, protocol))
LWIP_FORWARD(int, bind, -1, (int s, const LwipSockaddr* name, lwip_socklen_t namelen), (s, name, namelen))
LWIP_FORWARD(int, connect, -1, (int s, const LwipSockaddr* name, lwip_socklen_t namelen), (s, name, namelen))
LWIP_FORWARD(int, listen, -1, (int s, int backlog), (s, backlog))
LWIP_FORWARD(int, accept, -1, (int s, LwipSockaddr* addr, lwip_socklen_t* addrlen), (s, addr, addrlen))
LWIP_FORWARD(int, getsockname, -1, (int s, LwipSockaddr* name, lwip_socklen_t* namelen), (s, name, namelen))
LWIP_FORWARD(int, getpeername, -1, (int s, LwipSockaddr* name, lwip_socklen_t* namelen), (s, name, namelen))
LWIP_FORWARD(int, getsockopt, -1, (int s, int level, int optname, void* optval, lwip_socklen_t* optlen),
             (s, level, optname, optval, optlen))
LWIP_FORWARD(int, setsockopt, -1, (int s, int level, int optname, const void* optval, lwip_socklen_t optlen),
             (s, level, optname, optval, optlen))
LWIP_FORWARD(int, ioctl, -1, (int s, long cmd, void* argp), (s, cmd, argp))
LWIP_FORWARD(int, fcntl, -1, (int s, int cmd, int val), (s, cmd, val))
LWIP_FORWARD(int, select, -1,
             (int maxfdp1, unsigned char* readset, unsigned char* writeset, unsigned char* exceptset,
              LwipTimeval* timeout),
             (maxfdp1, readset, writeset, exceptset, timeout))
LWIP_FORWARD(lwip_ssize_t, send, -1, (int s, const void* data, size_t size, int flags), (s, data, size, flags))
LWIP_FORWARD(lwip_ssize_t, recv, -1, (int s, void* mem, size_t len, int flags), (s, mem, len, flags))
LWIP_FORWARD(lwip_ssize_t, read, -1, (int s, void* mem, size_t len), (s, mem, len))
LWIP_FORWARD(lwip_ssize_t, write, -1, (int s, const void* data, size_t size), (s, data, size))
LWIP_FORWARD(lwip_ssize_t, recvfrom, -1,
             (int s, void* mem, size_t len, int flags, LwipSockaddr* from, lwip_socklen_t* fromlen),
             (s, mem, len, flags, from, fromlen))
LWIP_FORWARD(lwip_ssize_t, sendto, -1,
             (int s, const void* data, size_t size, int flags, const LwipSockaddr* to, lwip_socklen_t tolen),
             (s, data, size, flags, to, tolen))
LWIP_FORWARD(int, shutdown, -1, (int s, int how), (s, how))
LWIP_FORWARD(int, close, -1, (int s), (s))

LWIP_FORWARD(uint16_t, htons, 0, (uint16_t n), (n))
LWIP_FORWARD(uint32_t, htonl, 0, (uint32_t n), (n))
LWIP_FORWARD(uint16_t, ntohs, 0, (uint16_t n), (n))
LWIP_FORWARD(uint32_t, ntohl, 0, (uint32_t n), (n))
LWIP_FORWARD(uint32_t, inet_addr, LWIP_INADDR_NONE, (const char* cp), (cp))
LWIP_FORWARD(int, inet_aton, 0, (const char* cp, LwipInAddr* addr), (cp, addr))
LWIP_FORWARD(char*, inet_ntoa, nullptr, (LwipInAddr addr), (addr))
LWIP_FORWARD(const char*, inet_ntop, nullptr, (int af, const void* src, char* dst, lwip_socklen_t size),
             (af, src, dst, size))
LWIP_FORWARD(int, inet_pton, -1, (int af, const char* src, void* dst), (af, src, dst))
LWIP_FORWARD(int, getaddrinfo, -1,
             (const char* nodename, const char* servname, const LwipAddrinfo* hints, LwipAddrinfo** res),
             (nodename, servname, hints, res))
LWIP_FORWARD_VOID(freeaddrinfo, (LwipAddrinfo * ai), (ai))

}  // extern "C"
