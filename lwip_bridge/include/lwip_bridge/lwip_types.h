// Types of the USB network stack bridge's C interface (lwIP conventions):
// what the program and the bridge library agree on byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#  include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t lwip_socklen_t;
typedef ptrdiff_t lwip_ssize_t;

// lwIP's error values as the TCP handle functions and callbacks report them.
enum {
    LWIP_ERR_OK = 0,
    LWIP_ERR_MEM = -1,
    LWIP_ERR_TIMEOUT = -3,
    LWIP_ERR_RTE = -4,
    LWIP_ERR_VAL = -6,
    LWIP_ERR_CONN = -11,
    LWIP_ERR_IF = -12,
    LWIP_ERR_ABRT = -13,
    LWIP_ERR_RST = -14,
    LWIP_ERR_CLSD = -15,
    LWIP_ERR_ARG = -16,
};

// Argument values of the socket-style functions.
enum {
    LWIP_AF_INET = 2,
    LWIP_SOCK_STREAM = 1,
    LWIP_IPPROTO_TCP = 6,
    LWIP_TCP_NODELAY = 1,
    LWIP_SOL_SOCKET = 0xFFF,
    LWIP_SO_ERROR = 0x1007,
    LWIP_F_GETFL = 3,
    LWIP_F_SETFL = 4,
    LWIP_O_NONBLOCK = 1,
    LWIP_SHUT_RD = 0,
    LWIP_SHUT_WR = 1,
    LWIP_SHUT_RDWR = 2,
};
#define LWIP_FIONBIO 0x8004667EL
#define LWIP_INADDR_NONE 0xFFFFFFFFu
// Flags of Lwip_tcp_write: copy the data; more data follows.
#define LWIP_TCP_WRITE_FLAG_COPY 0x01
#define LWIP_TCP_WRITE_FLAG_MORE 0x02

typedef struct LwipInAddr {
    // Not s_addr: winsock defines that name as a macro.
    uint32_t addr;  // network byte order
} LwipInAddr;

typedef struct LwipSockaddr {
    uint8_t sa_len;
    uint8_t sa_family;
    char sa_data[14];
} LwipSockaddr;

// 16 bytes, as lwIP lays it out.
typedef struct LwipSockaddrIn {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;  // network byte order
    LwipInAddr sin_addr;
    char sin_zero[8];
} LwipSockaddrIn;

typedef struct LwipTimeval {
    long tv_sec;
    long tv_usec;
} LwipTimeval;

// Descriptor sets of Lwip_select are bit arrays: socket s is bit (s % 8) of
// byte s / 8. A set passed with count n holds at least (n + 7) / 8 bytes and
// never less than the bridge's fixed set of 50 sockets (7 bytes), which a
// bridge library may read or copy back whole (see LwipFdSet).

typedef struct LwipAddrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    lwip_socklen_t ai_addrlen;
    LwipSockaddr* ai_addr;
    char* ai_canonname;
    struct LwipAddrinfo* ai_next;
} LwipAddrinfo;

// Opaque values of the bridge library.
typedef struct LwipTlsConfig LwipTlsConfig;
typedef struct LwipTcp LwipTcp;

// The library's log lines: level 0 info, 1 warn, 2 error, 3 critical.
typedef void (*LwipLogFunc)(int level, const char* text);

// Given to Lwip_init_tcp; the library calls these on its own thread. After
// the error callback the handle is released and nothing more is called.
typedef struct LwipTcpCallbacks {
    void* arg;
    bool (*connected)(void* arg, int8_t result);  // 0: connected
    bool (*received)(void* arg, const uint8_t* data, uint32_t length);
    int (*sent)(void* arg, uint16_t length);
    void (*error)(void* arg, int8_t error);
} LwipTcpCallbacks;

#ifdef __cplusplus
}
#endif
