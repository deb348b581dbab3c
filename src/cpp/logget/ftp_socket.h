// The few socket calls the FTP client needs; one implementation per platform
// (linux/, windows/ftp_socket.cpp), so the client itself stays free of OS
// headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ftpsock {

using Handle = std::intptr_t;
constexpr Handle kInvalid = -1;

// IPv4 address and port in host byte order.
struct Endpoint {
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
};

// Starts the platform socket library; false (with the reason) when it cannot.
bool Startup(std::string* error);

// Port of a TCP service name such as "ftp".
bool ServicePort(const char* service, std::uint16_t* port, std::string* error);

// A dotted IPv4 address, or else a host name looked up for IPv4.
bool ResolveHost(const char* host, std::uint32_t* addr, std::string* error);

// A TCP socket with address reuse enabled; kInvalid on failure.
Handle OpenTcp(std::string* error);

// An event that, once raised, stays raised; connects wait on it beside their
// socket. kInvalid on failure.
Handle OpenAbortEvent(std::string* error);
// Safe to call from any thread, any number of times.
void RaiseAbortEvent(Handle event);
void CloseAbortEvent(Handle event);

enum class ConnectResult { kConnected, kRefused, kTimedOut, kCancelled, kFailed };

// Connects and waits, without a time limit of its own, until the connection
// is up, has failed, or abort_event (when not kInvalid) is raised (kCancelled;
// raised before the call, it fails at once). The socket is blocking again
// afterwards.
ConnectResult Connect(Handle sock, const Endpoint& to, Handle abort_event, std::string* error);

bool PeerEndpoint(Handle sock, Endpoint* peer, std::string* error);

// Writes everything or fails; never raises a signal on a broken connection.
bool SendAll(Handle sock, const char* data, std::size_t len, std::string* error);

// Blocking read of up to len bytes: the count, 0 at end of stream, -1 on error.
long Receive(Handle sock, char* buf, std::size_t len, std::string* error);

// Ends both directions so that calls blocked on the socket in other threads
// return; safe to call from any thread while the socket stays open.
void Shutdown(Handle sock);

void Close(Handle sock);

}  // namespace ftpsock
