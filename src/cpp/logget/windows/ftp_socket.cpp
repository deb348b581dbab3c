/*
 * Winsock implementation of the ftpsock calls: a one-time WSAStartup, IPv4 name and service
 * lookup, TCP sockets, a connect that an abort event can cancel, and send and receive loops. Reads
 * and writes wait in select slices of kShutdownCheckMs and between slices look the socket up in a
 * process-wide set that Shutdown fills, so a thread stopping a transfer marks the socket and the
 * blocked thread returns within about one slice. OpenTcp and Close clear a socket's mark, since
 * Windows may give the same value to a later socket.
 */
#include "cpp/logget/ftp_socket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstring>
#include <mutex>
#include <set>

namespace ftpsock {
namespace {

// How often a blocked read or write looks whether its socket was shut down:
// Winsock does not reliably wake a blocking recv on shutdown from another
// thread, so every wait is a bounded select.
constexpr long kShutdownCheckMs = 100;

// Sockets marked by Shutdown and not yet closed or reopened; every access holds g_shut_mutex,
// because the marking thread and the waiting thread differ.
std::mutex g_shut_mutex;
std::set<SOCKET> g_shut;

// Two passes: the first asks for the UTF-8 size, the second fills a string of that size; with an
// explicit length no terminator is written, and a failed conversion gives an empty string.
std::string Narrow(const wchar_t* text, int length)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    }
    return out;
}

std::string ErrorText(int err)
{
    // The two codes this file reports itself, which not every system can spell.
    if (err == WSAECANCELLED) {
        return "connect cancelled";
    }
    if (err == WSAESHUTDOWN) {
        return "connection shut down";
    }
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) {
        message = Narrow(text, static_cast<int>(length));
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // System texts end in a line break, trimmed so the text can follow a colon; an empty text
    // becomes "error" plus the code.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(err) : message;
}

void SetError(std::string* error, int err)
{
    if (error) {
        *error = ErrorText(err);
    }
}

SOCKET Sock(Handle sock)
{
    return static_cast<SOCKET>(sock);
}

HANDLE Event(Handle event)
{
    return reinterpret_cast<HANDLE>(event);
}

bool IsShut(SOCKET s)
{
    std::lock_guard<std::mutex> lock(g_shut_mutex);
    return g_shut.count(s) != 0;
}

enum class Wait { kReady, kShut, kFailed };

// Waits until s can be read (or written), or until Shutdown marks it.
Wait WaitReady(SOCKET s, bool write, int* err)
{
    // Each pass is one select of at most kShutdownCheckMs; a timeout returns 0 and the mark is
    // checked again, so the wait ends only on readiness, a select error or Shutdown.
    for (;;) {
        if (IsShut(s)) {
            return Wait::kShut;
        }
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval slice{0, kShutdownCheckMs * 1000};
        // Winsock ignores select's first argument; the exception set reports a socket error, and
        // any positive count returns kReady without looking at which set fired.
        const int rc = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &slice);
        if (rc == SOCKET_ERROR) {
            *err = ::WSAGetLastError();
            return Wait::kFailed;
        }
        if (rc > 0) {
            // An error shows in the failed set or on the next call itself.
            return Wait::kReady;
        }
    }
}

int StartupResult(std::string* text)
{
    static std::once_flag once;
    static int result = 0;
    // call_once runs WSAStartup once per process and keeps its code, so every later call reports
    // that same result without retrying.
    std::call_once(once, [] {
        WSADATA data;
        // Paired with nothing: the library stays up for the life of the process.
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0 && text) {
        *text = "WSAStartup() failed, " + std::to_string(result) + ": " + ErrorText(result);
    }
    return result;
}

}  // namespace

bool Startup(std::string* error)
{
    return StartupResult(error) == 0;
}

bool ServicePort(const char* service, std::uint16_t* port, std::string* error)
{
    // Winsock keeps the result per thread.
    const servent* found = ::getservbyname(service, "tcp");
    if (found == nullptr) {
        if (error) {
            *error = std::string("unknown service ") + service;
        }
        return false;
    }
    *port = ntohs(static_cast<u_short>(found->s_port));
    return true;
}

bool ResolveHost(const char* host, std::uint32_t* addr, std::string* error)
{
    in_addr parsed;
    if (::inet_pton(AF_INET, host, &parsed) == 1) {
        *addr = ntohl(parsed.s_addr);
        return true;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        // On Windows getaddrinfo returns Winsock codes, so ErrorText can spell them; a success
        // with no result is reported as host not found.
        SetError(error, rc != 0 ? rc : WSAHOST_NOT_FOUND);
        return false;
    }
    *addr = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(result);
    return true;
}

Handle OpenTcp(std::string* error)
{
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) {
        SetError(error, ::WSAGetLastError());
        return kInvalid;
    }
    // Programs the tool starts (ping, shells) must not hold the connection open.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const BOOL on = TRUE;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on)) != 0) {
        SetError(error, ::WSAGetLastError());
        ::closesocket(s);
        return kInvalid;
    }
    {
        // A recycled handle value must not inherit an old shutdown mark.
        std::lock_guard<std::mutex> lock(g_shut_mutex);
        g_shut.erase(s);
    }
    return static_cast<Handle>(s);
}

Handle OpenAbortEvent(std::string* error)
{
    // Manual reset: once raised it stays raised.
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        SetError(error, static_cast<int>(::GetLastError()));
        return kInvalid;
    }
    return reinterpret_cast<Handle>(event);
}

void RaiseAbortEvent(Handle event)
{
    ::SetEvent(Event(event));
}

void CloseAbortEvent(Handle event)
{
    ::CloseHandle(Event(event));
}

ConnectResult Connect(Handle sock, const Endpoint& to, Handle abort_event, std::string* error)
{
    // An abort raised before the call cancels it without touching the socket.
    if (abort_event != kInvalid && ::WaitForSingleObject(Event(abort_event), 0) == WAIT_OBJECT_0) {
        SetError(error, WSAECANCELLED);
        return ConnectResult::kCancelled;
    }
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.addr);
    sa.sin_port = htons(to.port);
    const SOCKET s = Sock(sock);
    const WSAEVENT connected = ::WSACreateEvent();
    if (connected == WSA_INVALID_EVENT) {
        SetError(error, ::WSAGetLastError());
        return ConnectResult::kFailed;
    }
    // WSAEventSelect makes the socket non-blocking, so the wait below can
    // also watch the abort event.
    int err = 0;
    if (::WSAEventSelect(s, connected, FD_CONNECT) != 0) {
        err = ::WSAGetLastError();
    } else if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        err = ::WSAGetLastError();
        // A non-blocking connect normally reports WSAEWOULDBLOCK; it is cleared and the outcome is
        // read from the FD_CONNECT event instead, while a zero return means already connected.
        if (err == WSAEWOULDBLOCK) {
            err = 0;
            HANDLE waits[2] = {connected, abort_event != kInvalid ? Event(abort_event) : nullptr};
            const DWORD count = abort_event != kInvalid ? 2 : 1;
            // No time limit here: the wait ends when the connect completes or fails, or when the
            // abort event, at index 1, is raised.
            const DWORD rc = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
            if (rc == WAIT_OBJECT_0 + 1) {
                err = WSAECANCELLED;
            } else if (rc != WAIT_OBJECT_0) {
                err = static_cast<int>(::GetLastError());
            } else {
                WSANETWORKEVENTS events;
                if (::WSAEnumNetworkEvents(s, connected, &events) != 0) {
                    err = ::WSAGetLastError();
                } else if ((events.lNetworkEvents & FD_CONNECT) != 0) {
                    err = events.iErrorCode[FD_CONNECT_BIT];
                }
            }
        }
    }
    // Back to a plain blocking socket: the event association first, then the mode.
    ::WSAEventSelect(s, nullptr, 0);
    u_long blocking = 0;
    if (::ioctlsocket(s, FIONBIO, &blocking) != 0 && err == 0) {
        err = ::WSAGetLastError();
    }
    ::WSACloseEvent(connected);
    if (err != 0) {
        SetError(error, err);
        switch (err) {
            case WSAECONNREFUSED: return ConnectResult::kRefused;
            case WSAETIMEDOUT: return ConnectResult::kTimedOut;
            case WSAECANCELLED: return ConnectResult::kCancelled;
            default: return ConnectResult::kFailed;
        }
    }
    return ConnectResult::kConnected;
}

bool PeerEndpoint(Handle sock, Endpoint* peer, std::string* error)
{
    sockaddr_in sa;
    int len = sizeof(sa);
    if (::getpeername(Sock(sock), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        SetError(error, ::WSAGetLastError());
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

// Sends everything or fails; each chunk of at most 64 KiB first waits for writability, so a
// Shutdown from another thread ends the loop as "connection shut down", and a partial send
// advances data by what went out.
bool SendAll(Handle sock, const char* data, std::size_t len, std::string* error)
{
    const SOCKET s = Sock(sock);
    while (len > 0) {
        int err = 0;
        const Wait wait = WaitReady(s, true, &err);
        if (wait == Wait::kShut) {
            SetError(error, WSAESHUTDOWN);
            return false;
        }
        if (wait == Wait::kFailed) {
            SetError(error, err);
            return false;
        }
        const int chunk = len > 65536 ? 65536 : static_cast<int>(len);
        const int n = ::send(s, data, chunk, 0);
        if (n == SOCKET_ERROR) {
            err = ::WSAGetLastError();
            if (err == WSAEINTR || err == WSAEWOULDBLOCK) {
                continue;
            }
            SetError(error, err);
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns the bytes read, 0 at end of stream or after Shutdown, or -1 with *error set; at most 64
// KiB per call, so a len too large for an int is cut down.
long Receive(Handle sock, char* buf, std::size_t len, std::string* error)
{
    const SOCKET s = Sock(sock);
    const int chunk = len > 65536 ? 65536 : static_cast<int>(len);
    for (;;) {
        int err = 0;
        const Wait wait = WaitReady(s, false, &err);
        if (wait == Wait::kShut) {
            // As after shutdown(2) elsewhere: the end of the stream.
            return 0;
        }
        if (wait == Wait::kFailed) {
            SetError(error, err);
            return -1;
        }
        const int n = ::recv(s, buf, chunk, 0);
        if (n == SOCKET_ERROR) {
            err = ::WSAGetLastError();
            if (err == WSAEINTR || err == WSAEWOULDBLOCK) {
                continue;
            }
            SetError(error, err);
            return -1;
        }
        return n;
    }
}

// The mark is set before shutdown, so a thread waiting in WaitReady returns at its next check even
// if shutdown itself wakes nothing.
void Shutdown(Handle sock)
{
    const SOCKET s = Sock(sock);
    {
        std::lock_guard<std::mutex> lock(g_shut_mutex);
        g_shut.insert(s);
    }
    ::shutdown(s, SD_BOTH);
}

// The mark is dropped before closing, while the value still names this socket, so a later socket
// handed the same value starts unmarked.
void Close(Handle sock)
{
    const SOCKET s = Sock(sock);
    {
        std::lock_guard<std::mutex> lock(g_shut_mutex);
        g_shut.erase(s);
    }
    ::closesocket(s);
}

}  // namespace ftpsock
