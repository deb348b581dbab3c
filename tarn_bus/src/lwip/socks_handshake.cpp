/*
 * Parses the relay's side of a SOCKS5 handshake from bytes fed in by Add. Next dispatches on
 * state_ to Greeting, Auth or Request. Each handler waits until a whole message is buffered in
 * in_, then consumes it, sets reply_, and moves state_ forward or to Done. After Reply or Refuse
 * the caller sends Reply(). After a connect step the caller sends ConnectReply with its own code
 * and forwards what TakeRest returns. Once the state is Done, Next only reports NeedMore.
 */
#include "lwip/socks_handshake.h"

#include <algorithm>
#include <utility>

namespace Mq {
namespace {

// Wire values for the protocol version, the auth sub-negotiation version, the method, the command,
// the reply codes and the address types.
constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kAuthVersion = 0x01;
constexpr uint8_t kMethodUserPassword = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kCommandNotSupported = 0x07;
constexpr uint8_t kGeneralFailure = 0x01;
constexpr uint8_t kAddressIpv4 = 0x01;
constexpr uint8_t kAddressName = 0x03;
constexpr uint8_t kAddressIpv6 = 0x04;

}  // namespace

SocksHandshake::SocksHandshake(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password))
{}

void SocksHandshake::Add(const uint8_t* data, size_t size)
{
    in_.insert(in_.end(), data, data + size);
}

std::vector<uint8_t> SocksHandshake::TakeRest()
{
    // Leaves in_ empty, so bytes already handed on cannot be taken twice.
    return std::exchange(in_, {});
}

// Ten bytes: version, code, reserved, address type IPv4, then four address bytes and two port
// bytes, all zero.
std::vector<uint8_t> SocksHandshake::ConnectReply(uint8_t code)
{
    // Bound address 0.0.0.0:0: the client has no use for it.
    return {kVersion, code, 0x00, kAddressIpv4, 0, 0, 0, 0, 0, 0};
}

SocksHandshake::Step SocksHandshake::Next()
{
    switch (state_) {
        case State::Greeting: return Greeting();
        case State::Auth: return Auth();
        case State::Request: return Request();
        case State::Done: break;
    }
    // A finished handshake asks for more bytes instead of acting again.
    return Step::NeedMore;
}

SocksHandshake::Step SocksHandshake::Greeting()
{
    // A greeting is the version, a method count n, then n method bytes; for example 05 02 00 02
    // needs 2 + 2 = 4 bytes before it is parsed.
    if (in_.size() < 2 || in_.size() < 2u + in_[1]) {
        return Step::NeedMore;
    }
    const bool offered =
        std::find(in_.begin() + 2, in_.begin() + 2 + in_[1], kMethodUserPassword) != in_.begin() + 2 + in_[1];
    const bool valid = in_[0] == kVersion;
    // The greeting is consumed before the decision, so a refused greeting leaves nothing behind in
    // in_.
    in_.erase(in_.begin(), in_.begin() + 2 + in_[1]);
    // Only our own client knows the credentials; nothing else may use the relay.
    if (!valid || !offered) {
        reply_ = {kVersion, kNoAcceptableMethod};
        state_ = State::Done;
        return Step::Refuse;
    }
    reply_ = {kVersion, kMethodUserPassword};
    state_ = State::Auth;
    return Step::Reply;
}

SocksHandshake::Step SocksHandshake::Auth()
{
    if (in_.size() < 2) {
        return Step::NeedMore;
    }
    const size_t user_length = in_[1];
    // The layout is version, user length, user, password length, password, so the password length
    // byte sits at 2 + user_length. For user "ab" and password "xyz" the whole message is 3 + 2 +
    // 3 = 8 bytes.
    if (in_.size() < 3 + user_length) {
        return Step::NeedMore;
    }
    const size_t password_length = in_[2 + user_length];
    const size_t total = 3 + user_length + password_length;
    if (in_.size() < total) {
        return Step::NeedMore;
    }
    const std::string user(in_.begin() + 2, in_.begin() + 2 + user_length);
    const std::string password(in_.begin() + 3 + user_length, in_.begin() + total);
    const bool valid = in_[0] == kAuthVersion && user == user_ && password == password_;
    in_.erase(in_.begin(), in_.begin() + total);
    // Status 0 accepts the credentials; 1 refuses them, and state Done stops any further parsing.
    reply_ = {kAuthVersion, static_cast<uint8_t>(valid ? 0x00 : 0x01)};
    state_ = valid ? State::Request : State::Done;
    return valid ? Step::Reply : Step::Refuse;
}

SocksHandshake::Step SocksHandshake::Request()
{
    // Five bytes cover version, command, reserved, address type and the first address byte, which
    // for a name is its length.
    if (in_.size() < 5) {
        return Step::NeedMore;
    }
    size_t address_length = 0;
    switch (in_[3]) {
        case kAddressIpv4: address_length = 4; break;
        case kAddressIpv6: address_length = 16; break;
        case kAddressName: address_length = 1 + in_[4]; break;
        default:
            reply_ = ConnectReply(kAddressTypeNotSupported);
            state_ = State::Done;
            return Step::Refuse;
    }
    // For example, a 9-byte name gives 4 + (1 + 9) + 2 = 16 bytes, and an IPv4 address gives 4 + 4
    // + 2 = 10.
    const size_t total = 4 + address_length + 2;
    if (in_.size() < total) {
        return Step::NeedMore;
    }
    const uint8_t version = in_[0];
    const uint8_t command = in_[1];
    const uint8_t type = in_[3];
    // The port is the last two bytes, big-endian: 07 5B gives 1883.
    port_ = static_cast<uint16_t>((in_[total - 2] << 8) | in_[total - 1]);
    if (type == kAddressIpv4) {
        host_ = std::to_string(in_[4]) + "." + std::to_string(in_[5]) + "." + std::to_string(in_[6]) + "."
                + std::to_string(in_[7]);
    } else if (type == kAddressName) {
        host_.assign(in_.begin() + 5, in_.begin() + 5 + in_[4]);
    } else {
        host_ = "IPv6 address";
    }
    in_.erase(in_.begin(), in_.begin() + total);
    // Done is set before the checks, so this request ends the handshake whether it is accepted or
    // refused.
    state_ = State::Done;
    if (version != kVersion) {
        reply_ = ConnectReply(kGeneralFailure);
        return Step::Refuse;
    }
    if (command != kCommandConnect) {
        reply_ = ConnectReply(kCommandNotSupported);
        return Step::Refuse;
    }
    // Names and IPv6 addresses get their refusal reply prepared here, and the caller acts on
    // ConnectName.
    if (type != kAddressIpv4) {
        reply_ = ConnectReply(kAddressTypeNotSupported);
        return Step::ConnectName;
    }
    return Step::ConnectIpv4;
}

}  // namespace Mq
