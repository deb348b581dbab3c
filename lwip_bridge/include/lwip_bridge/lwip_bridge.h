// The program's forwarders to the USB network stack bridge library
// ("corvnet_hid"). Each Lwip_x calls the library's Lwip_impl_x with the same
// arguments and returns its result unchanged. The library is loaded on the
// first call of any forwarder and each entry is looked up on the first call
// of its forwarder; neither is ever released. The forwarders are exported
// from the program (lwip_bridge.dynlist on Linux), so the bridge library and
// tools loaded into the program can call them.
//
// Without the library (or the entry), Lwip_init and Lwip_valid give 2 (3),
// Lwip_set_logdev does nothing and gives null; the others give a failure
// value (-1, null, 0 or LWIP_ERR_IF) and do nothing.
#pragma once

#include "lwip_bridge/lwip_types.h"

// Linked into the executable, which exports them.
#if defined(_WIN32)
#  define LWIP_BRIDGE_API __declspec(dllexport)
#else
#  define LWIP_BRIDGE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of Lwip_init and Lwip_valid when the bridge cannot be reached.
#define LWIP_BRIDGE_LIBRARY_MISSING 2
#define LWIP_BRIDGE_ENTRY_MISSING 3

// Stack.
LWIP_BRIDGE_API int Lwip_valid(void);  // 0: the stack is usable
LWIP_BRIDGE_API int Lwip_init(void);   // 0: the stack runs
LWIP_BRIDGE_API void Lwip_exit(void);
LWIP_BRIDGE_API void* Lwip_set_logdev(LwipLogFunc log);

// TLS-capable TCP handles; callbacks arrive on the library's thread.
LWIP_BRIDGE_API LwipTlsConfig* Lwip_create_tls_config(const unsigned char* pem, size_t length);
LWIP_BRIDGE_API void Lwip_free_tls_config(LwipTlsConfig* config);
LWIP_BRIDGE_API LwipTcp* Lwip_create_tls_tcp(LwipTlsConfig* config, int flags);
LWIP_BRIDGE_API int Lwip_init_tcp(LwipTcp* tcp, const LwipTcpCallbacks* callbacks);
LWIP_BRIDGE_API int8_t Lwip_tcp_connect(LwipTcp* tcp, const char* ip, uint16_t port);
LWIP_BRIDGE_API uint16_t Lwip_tcp_sndbuf_available_size(LwipTcp* tcp);
LWIP_BRIDGE_API int8_t Lwip_tcp_write(LwipTcp* tcp, const void* data, uint16_t length, uint8_t flags);
LWIP_BRIDGE_API int8_t Lwip_tcp_send_flush(LwipTcp* tcp);
// local 1: own address, 0: peer; text holds 32 bytes.
LWIP_BRIDGE_API void Lwip_tcp_getaddr(LwipTcp* tcp, int local, char* text, uint16_t* port);
LWIP_BRIDGE_API void Lwip_tcp_abort(LwipTcp* tcp);
LWIP_BRIDGE_API int8_t Lwip_tcp_close(LwipTcp* tcp);
LWIP_BRIDGE_API int8_t Lwip_tcp_shutdown(LwipTcp* tcp, int shut_rx, int shut_tx);

// Socket-style interface of the stack.
LWIP_BRIDGE_API int Lwip_socket(int domain, int type, int protocol);
LWIP_BRIDGE_API int Lwip_bind(int s, const LwipSockaddr* name, lwip_socklen_t namelen);
LWIP_BRIDGE_API int Lwip_connect(int s, const LwipSockaddr* name, lwip_socklen_t namelen);
LWIP_BRIDGE_API int Lwip_listen(int s, int backlog);
LWIP_BRIDGE_API int Lwip_accept(int s, LwipSockaddr* addr, lwip_socklen_t* addrlen);
LWIP_BRIDGE_API int Lwip_getsockname(int s, LwipSockaddr* name, lwip_socklen_t* namelen);
LWIP_BRIDGE_API int Lwip_getpeername(int s, LwipSockaddr* name, lwip_socklen_t* namelen);
LWIP_BRIDGE_API int Lwip_getsockopt(int s, int level, int optname, void* optval, lwip_socklen_t* optlen);
LWIP_BRIDGE_API int Lwip_setsockopt(int s, int level, int optname, const void* optval, lwip_socklen_t optlen);
LWIP_BRIDGE_API int Lwip_ioctl(int s, long cmd, void* argp);
LWIP_BRIDGE_API int Lwip_fcntl(int s, int cmd, int val);
// Sets are bit arrays of at least (maxfdp1 + 7) / 8 bytes (lwip_types.h).
LWIP_BRIDGE_API int Lwip_select(int maxfdp1, unsigned char* readset, unsigned char* writeset, unsigned char* exceptset,
                                LwipTimeval* timeout);
LWIP_BRIDGE_API lwip_ssize_t Lwip_send(int s, const void* data, size_t size, int flags);
LWIP_BRIDGE_API lwip_ssize_t Lwip_recv(int s, void* mem, size_t len, int flags);
LWIP_BRIDGE_API lwip_ssize_t Lwip_read(int s, void* mem, size_t len);
LWIP_BRIDGE_API lwip_ssize_t Lwip_write(int s, const void* data, size_t size);
LWIP_BRIDGE_API lwip_ssize_t Lwip_recvfrom(int s, void* mem, size_t len, int flags, LwipSockaddr* from,
                                           lwip_socklen_t* fromlen);
LWIP_BRIDGE_API lwip_ssize_t Lwip_sendto(int s, const void* data, size_t size, int flags, const LwipSockaddr* to,
                                         lwip_socklen_t tolen);
LWIP_BRIDGE_API int Lwip_shutdown(int s, int how);
LWIP_BRIDGE_API int Lwip_close(int s);

// Byte order and addresses.
LWIP_BRIDGE_API uint16_t Lwip_htons(uint16_t n);
LWIP_BRIDGE_API uint32_t Lwip_htonl(uint32_t n);
LWIP_BRIDGE_API uint16_t Lwip_ntohs(uint16_t n);
LWIP_BRIDGE_API uint32_t Lwip_ntohl(uint32_t n);
LWIP_BRIDGE_API uint32_t Lwip_inet_addr(const char* cp);
LWIP_BRIDGE_API int Lwip_inet_aton(const char* cp, LwipInAddr* addr);
LWIP_BRIDGE_API char* Lwip_inet_ntoa(LwipInAddr addr);
LWIP_BRIDGE_API const char* Lwip_inet_ntop(int af, const void* src, char* dst, lwip_socklen_t size);
LWIP_BRIDGE_API int Lwip_inet_pton(int af, const char* src, void* dst);
LWIP_BRIDGE_API int Lwip_getaddrinfo(const char* nodename, const char* servname, const LwipAddrinfo* hints,
                                     LwipAddrinfo** res);
LWIP_BRIDGE_API void Lwip_freeaddrinfo(LwipAddrinfo* ai);

#ifdef __cplusplus
}
#endif
