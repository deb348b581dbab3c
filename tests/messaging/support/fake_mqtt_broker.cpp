#include "support/fake_mqtt_broker.h"

#include <cstdint>

namespace testsupport {
namespace {

// MQTT control packet type numbers, as found in the high four bits of a packet's first byte.
enum PacketType : uint8_t {
    kConnect = 1,
    kSubscribe = 8,
    kPingReq = 12,
    kDisconnect = 14,
};

// Reads one packet; false when the connection ended.
bool ReadPacket(asio::ip::tcp::socket& socket, uint8_t& type, std::vector<uint8_t>& body)
{
    asio::error_code ec;
    uint8_t header = 0;
    asio::read(socket, asio::buffer(&header, 1), ec);
    if (ec) {
        return false;
    }
    // The low four bits hold flags, which are dropped.
    type = header >> 4;
    size_t length = 0;
    // Remaining length, 7 bits per byte, low group first, high bit meaning another byte follows;
    // for example 0xC1 0x02 gives 0x41 + (2 << 7) = 321. At most four length bytes are read.
    for (int shift = 0; shift < 28; shift += 7) {
        uint8_t byte = 0;
        asio::read(socket, asio::buffer(&byte, 1), ec);
        if (ec) {
            return false;
        }
        length |= static_cast<size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    // body gets everything after the fixed header; a failed or short read of it also returns
    // false.
    body.resize(length);
    if (length > 0) {
        asio::read(socket, asio::buffer(body), ec);
    }
    return !ec;
}

}  // namespace

// Port 0 lets the system pick a free port, which is read back before the serving thread starts.
FakeMqttBroker::FakeMqttBroker() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
{
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { Serve(); });
}

FakeMqttBroker::~FakeMqttBroker()
{
    {
        // stopping_ must be set before the wake-up connection below; otherwise Serve would treat
        // that connection as a client and go back to blocking in accept, and join would never
        // return.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Unblocks the read of a client still connected.
        if (client_ != nullptr) {
            asio::error_code ec;
            client_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        }
    }
    // Unblocks accept: the serving thread sees stopping_ and leaves.
    {
        asio::io_context io;
        asio::ip::tcp::socket wake(io);
        asio::error_code ec;
        wake.connect(acceptor_.local_endpoint(), ec);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Returns a copy, so callers can read it while the serving thread keeps appending.
std::vector<std::chrono::steady_clock::time_point> FakeMqttBroker::Subscribes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribes_;
}

void FakeMqttBroker::Serve()
{
    while (true) {
        asio::ip::tcp::socket socket(io_);
        asio::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
            // client_ points at this stack socket only while it is served, so the destructor can
            // shut it down.
            client_ = &socket;
        }
        ServeClient(socket);
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = nullptr;
    }
}

void FakeMqttBroker::ServeClient(asio::ip::tcp::socket& socket)
{
    uint8_t type = 0;
    std::vector<uint8_t> body;
    asio::error_code ec;
    while (ReadPacket(socket, type, body)) {
        switch (type) {
            case kConnect: {
                // CONNACK: no session present, success, no properties.
                const uint8_t connack[] = {0x20, 0x03, 0x00, 0x00, 0x00};
                asio::write(socket, asio::buffer(connack), ec);
                break;
            }
            case kSubscribe: {
                std::lock_guard<std::mutex> lock(mutex_);
                // Records only when each SUBSCRIBE arrived; nothing is written back.
                subscribes_.push_back(std::chrono::steady_clock::now());
                break;
            }
            case kPingReq: {
                const uint8_t pingresp[] = {0xD0, 0x00};
                asio::write(socket, asio::buffer(pingresp), ec);
                break;
            }
            // A DISCONNECT ends this client; Serve then accepts the next.
            case kDisconnect: return;
            default: break;
        }
    }
}

}  // namespace testsupport
