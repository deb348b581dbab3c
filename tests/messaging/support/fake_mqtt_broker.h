// Just enough of an MQTT 5 broker to watch a client's subscriptions: it
// accepts every CONNECT, answers PINGREQ, and never acknowledges SUBSCRIBE.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace testsupport {

class FakeMqttBroker {
public:
    FakeMqttBroker();
    ~FakeMqttBroker();

    FakeMqttBroker(const FakeMqttBroker&) = delete;
    FakeMqttBroker& operator=(const FakeMqttBroker&) = delete;

    int port() const { return port_; }
    // Arrival times of the SUBSCRIBE packets seen so far.
    std::vector<std::chrono::steady_clock::time_point> Subscribes();

private:
    void Serve();
    void ServeClient(asio::ip::tcp::socket& socket);

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> subscribes_;
    asio::ip::tcp::socket* client_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace testsupport
