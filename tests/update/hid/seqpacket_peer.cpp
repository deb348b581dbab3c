/*
 * Plays a virtual device on a listening Unix SOCK_SEQPACKET socket at a given path, where each
 * message is one report. Accept takes the next host connection and drops any earlier one. Receive
 * and Send each move one whole message, and HostClosed notices the host closing. Drop closes only
 * the connection; the listener stays, so the host can connect again, and the socket file is
 * unlinked on destruction. Every wait goes through a bounded poll.
 */
#include "seqpacket_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace farrow_test {

namespace {

bool Readable(int fd, int limit_ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, limit_ms) == 1;
}

}  // namespace

SeqpacketPeer::SeqpacketPeer(const std::string& path) : path_(path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listener_, 64) != 0) {
        throw std::runtime_error("cannot listen on " + path);
    }
}

SeqpacketPeer::~SeqpacketPeer()
{
    Drop();
    ::close(listener_);
    ::unlink(path_.c_str());
}

bool SeqpacketPeer::Accept(int limit_ms)
{
    if (!Readable(listener_, limit_ms)) {
        return false;
    }
    // Only the newest connection is kept.
    Drop();
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

std::optional<std::vector<uint8_t>> SeqpacketPeer::Receive(int limit_ms)
{
    if (connection_ < 0 || !Readable(connection_, limit_ms)) {
        return std::nullopt;
    }
    std::vector<uint8_t> message(65536);
    const ssize_t n = ::recv(connection_, message.data(), message.size(), 0);
    // A return of 0 (host closed) and an error both give nullopt.
    if (n <= 0) {
        return std::nullopt;
    }
    message.resize(static_cast<size_t>(n));
    return message;
}

bool SeqpacketPeer::Send(const std::vector<uint8_t>& message)
{
    // MSG_NOSIGNAL makes a closed host show up as a failed send instead of a SIGPIPE that would
    // kill the test.
    return connection_ >= 0
           && ::send(connection_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

bool SeqpacketPeer::HostClosed(int limit_ms)
{
    if (connection_ < 0 || !Readable(connection_, limit_ms)) {
        return false;
    }
    char byte = 0;
    // A zero-length peek means an orderly close. Any unread message makes this false, so callers
    // must drain messages first.
    return ::recv(connection_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void SeqpacketPeer::Drop()
{
    if (connection_ >= 0) {
        ::close(connection_);
        connection_ = -1;
    }
}

}  // namespace farrow_test
