// Carries libmosquitto's connections over the USB network stack bridge.
// Debian's libmosquitto has no pluggable network layer, but it can reach its
// broker through a SOCKS5 proxy: this relay is that proxy, listening on the
// host's loopback for the process's own clients (with credentials only they
// know) and connecting to each broker with the bridge's sockets.
//
// Threads: one I/O thread for the host side (accepting, the SOCKS
// handshake, reading from and writing to libmosquitto's sockets), one bridge
// thread that waits on every bridge socket with Lwip_select and moves the
// bytes, and a short-lived thread per connection attempt (up to a second).
#pragma once

#include <asio.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lwip/relay_connection.h"

namespace Mq {

class LwipSocksRelay {
public:
    LwipSocksRelay();
    ~LwipSocksRelay();

    LwipSocksRelay(const LwipSocksRelay&) = delete;
    LwipSocksRelay& operator=(const LwipSocksRelay&) = delete;

    // Listens on 127.0.0.1 and starts the threads; false when it cannot listen.
    bool Start();
    void Stop();

    uint16_t Port() const { return port_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }

private:
    struct Attempt {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void Accept();
    void ReadHandshake(const std::shared_ptr<RelayConnection>& conn);
    void Handshake(const std::shared_ptr<RelayConnection>& conn);
    void ConnectBridge(const std::shared_ptr<RelayConnection>& conn);
    void Connected(const std::shared_ptr<RelayConnection>& conn, int bridge);
    void ReadHost(const std::shared_ptr<RelayConnection>& conn);
    void WriteHost(const std::shared_ptr<RelayConnection>& conn, std::shared_ptr<std::vector<uint8_t>> data);
    void CloseHost(const std::shared_ptr<RelayConnection>& conn);
    void BridgeLoop();
    // Moves what one wait found ready; false when the connection ended.
    bool Pump(const std::shared_ptr<RelayConnection>& conn, bool readable, bool writable);
    void WakeBridge();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::string user_;
    std::string password_;
    std::atomic<bool> stop_{false};
    bool started_ = false;

    std::thread io_thread_;
    std::thread bridge_thread_;
    int wake_read_ = -1;
    int wake_write_ = -1;

    std::mutex mutex_;
    std::vector<std::shared_ptr<RelayConnection>> active_;  // handed to the bridge thread
    std::vector<Attempt> attempts_;
};

}  // namespace Mq
