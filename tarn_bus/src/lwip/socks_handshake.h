// The relay's side of a SOCKS5 handshake (RFC 1928, with the user name and
// password method of RFC 1929): libmosquitto asks the relay for a connection
// to its broker this way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Mq {

class SocksHandshake {
public:
    enum class Step {
        NeedMore,     // wait for more bytes
        Reply,        // send Reply(), then go on
        Refuse,       // send Reply(), then close
        ConnectIpv4,  // connect to Host():Port(), then send ConnectReply
        ConnectName,  // a host name or an IPv6 address: the bridge cannot reach it
    };

    // Reply codes of the connect request.
    static constexpr uint8_t kSucceeded = 0x00;
    static constexpr uint8_t kHostUnreachable = 0x04;
    static constexpr uint8_t kAddressTypeNotSupported = 0x08;

    SocksHandshake(std::string user, std::string password);

    void Add(const uint8_t* data, size_t size);
    // Handles the next complete message, if there is one.
    Step Next();

    const std::vector<uint8_t>& Reply() const { return reply_; }
    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }
    // Bytes that came after the connect request.
    std::vector<uint8_t> TakeRest();

    static std::vector<uint8_t> ConnectReply(uint8_t code);

private:
    enum class State { Greeting, Auth, Request, Done };

    Step Greeting();
    Step Auth();
    Step Request();

    std::string user_;
    std::string password_;
    State state_ = State::Greeting;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> reply_;
    std::string host_;
    uint16_t port_ = 0;
};

}  // namespace Mq
