/*
 * Acts as a loopback SOCKS5 proxy whose outgoing side uses the bridge's sockets. The I/O thread
 * accepts clients and feeds each handshake through SocksHandshake. A CONNECT request starts a
 * bridge connection attempt on its own thread; once the success reply is written, the connection
 * joins active_ and the bridge thread takes it over. Bytes from the host go into to_bridge and are
 * sent by the bridge thread, while bytes from the bridge are posted back to the I/O thread as
 * WriteHost. mutex_ guards active_, attempts_ and each connection's to_bridge, closing and
 * host_writing, and WakeBridge ends the bridge thread's wait whenever these change.
 */
#include "lwip/lwip_socks_relay.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "log.h"
#include "lwip/lwip_fd_set.h"
#include "lwip/lwip_net.h"
#include "lwip_bridge/lwip_bridge.h"

namespace Mq {
namespace {

constexpr size_t kBridgeChunk = 16384;

// Gives 24 random hex digits; Start uses it for both the proxy user name and the password.
std::string RandomToken()
{
    std::random_device random;
    const char* digits = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 24; ++i) {
        token.push_back(digits[random() % 16]);
    }
    return token;
}

}  // namespace

// The work guard keeps io_.run from returning while no accept or read is pending.
LwipSocksRelay::LwipSocksRelay() : work_(asio::make_work_guard(io_)), acceptor_(io_) {}

LwipSocksRelay::~LwipSocksRelay()
{
    Stop();
}

bool LwipSocksRelay::Start()
{
    if (started_) {
        return true;
    }
    asio::error_code ec;
    // Port 0 lets the system choose a free port; the chosen port is read back for Port().
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        TARN_LOG(Loge, "bridge relay cannot listen: {}", ec.message());
        return false;
    }
    port_ = acceptor_.local_endpoint(ec).port();
    user_ = RandomToken();
    password_ = RandomToken();
    if (!LwipSocketPair(&wake_read_, &wake_write_)) {
        // Traffic still flows; it waits for the next pass of the bridge loop.
        TARN_LOG(Logw, "bridge relay has no wake-up pair, outgoing data may be delayed by up to a second");
    }
    stop_ = false;
    started_ = true;
    // The first accept is queued before the I/O thread starts running io_.
    Accept();
    io_thread_ = std::thread([this] { io_.run(); });
    bridge_thread_ = std::thread([this] { BridgeLoop(); });
    TARN_LOG(Logi, "bridge relay on 127.0.0.1:{}", port_);
    return true;
}

void LwipSocksRelay::Stop()
{
    if (!started_) {
        return;
    }
    // stop_ is set before attempts_ is swapped out, and ConnectBridge checks stop_ under the same
    // mutex. So an attempt is either in the swapped list and joined here, or never started.
    stop_ = true;
    // Attempts end within a second; their results find the relay stopping.
    std::vector<Attempt> attempts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        attempts.swap(attempts_);
    }
    for (auto& attempt : attempts) {
        attempt.thread.join();
    }
    // The wake byte ends the bridge thread's wait at once instead of after up to a second. The
    // thread then sees stop_ and closes every active connection.
    WakeBridge();
    bridge_thread_.join();
    // The close is posted so that the acceptor is touched only from the I/O thread.
    asio::post(io_, [this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
    });
    work_.reset();
    io_.stop();
    io_thread_.join();
    {
        // A connection handed over after the bridge thread ended.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& conn : active_) {
            Lwip_close(conn->bridge);
        }
        active_.clear();
    }
    for (int* s : {&wake_read_, &wake_write_}) {
        if (*s >= 0) {
            Lwip_close(*s);
            *s = -1;
        }
    }
    started_ = false;
}

void LwipSocksRelay::WakeBridge()
{
    // Without a wake-up pair this does nothing, and the bridge loop sees changes only on its next
    // timed pass.
    if (wake_write_ >= 0) {
        const char byte = 0;
        Lwip_write(wake_write_, &byte, 1);
    }
}

void LwipSocksRelay::Accept()
{
    // Each connection checks the credentials made in Start. The shared_ptr captured by each
    // handler keeps the connection alive until its last handler finishes.
    auto conn = std::make_shared<RelayConnection>(io_, SocksHandshake(user_, password_));
    acceptor_.async_accept(conn->host, [this, conn](const asio::error_code& ec) {
        if (ec) {
            // A cancelled accept or a stopping relay ends the accept chain; any other error queues
            // a new accept.
            if (ec != asio::error::operation_aborted && !stop_) {
                TARN_LOG(Logw, "bridge relay accept: {}", ec.message());
                Accept();
            }
            return;
        }
        asio::error_code ignored;
        conn->host.set_option(asio::ip::tcp::no_delay(true), ignored);
        ReadHandshake(conn);
        // The next accept is queued at once, so other clients are accepted while this one is still
        // in its handshake.
        Accept();
    });
}

void LwipSocksRelay::ReadHandshake(const std::shared_ptr<RelayConnection>& conn)
{
    conn->host.async_read_some(asio::buffer(conn->host_buffer), [this, conn](const asio::error_code& ec, size_t n) {
        if (ec) {
            CloseHost(conn);
            return;
        }
        // Bytes are appended, so a request split over several reads is parsed as a whole once Next
        // stops asking for more.
        conn->handshake.Add(conn->host_buffer.data(), n);
        Handshake(conn);
    });
}

void LwipSocksRelay::Handshake(const std::shared_ptr<RelayConnection>& conn)
{
    const SocksHandshake::Step step = conn->handshake.Next();
    switch (step) {
        case SocksHandshake::Step::NeedMore: ReadHandshake(conn); return;
        case SocksHandshake::Step::ConnectIpv4: ConnectBridge(conn); return;
        case SocksHandshake::Step::ConnectName:
            TARN_LOG(Loge, "bridge mode: {} is not an IPv4 address, the bridge has no name lookup",
                     conn->handshake.Host());
            break;
        case SocksHandshake::Step::Refuse: TARN_LOG(Logw, "bridge relay refused a client"); break;
        case SocksHandshake::Step::Reply: break;
    }
    // The reply is kept in a shared_ptr captured by the completion, so its buffer outlives
    // async_write. Only a Reply step goes on after the write; refusals and name requests are
    // answered and then closed.
    auto reply = std::make_shared<std::vector<uint8_t>>(conn->handshake.Reply());
    const bool go_on = step == SocksHandshake::Step::Reply;
    asio::async_write(conn->host, asio::buffer(*reply), [this, conn, reply, go_on](const asio::error_code& ec, size_t) {
        if (ec || !go_on) {
            CloseHost(conn);
            return;
        }
        // Handshake runs again because bytes already buffered may hold the client's next request.
        Handshake(conn);
    });
}

void LwipSocksRelay::ConnectBridge(const std::shared_ptr<RelayConnection>& conn)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
        CloseHost(conn);
        return;
    }
    // Finished attempts are joined here, so the list stays short.
    for (auto it = attempts_.begin(); it != attempts_.end();) {
        // Finished attempt threads are joined here, because nothing else joins them before Stop.
        if (*it->done) {
            it->thread.join();
            it = attempts_.erase(it);
        } else {
            ++it;
        }
    }
    const std::string host = conn->handshake.Host();
    const int port = conn->handshake.Port();
    // The connect can block for up to a second, so it runs off the I/O thread. Its result is
    // posted back, so Connected always runs on the I/O thread.
    attempts_.push_back({std::thread([this, conn, host, port, done] {
                             const int bridge = LwipConnectBroker(host, port);
                             asio::post(io_, [this, conn, bridge] { Connected(conn, bridge); });
                             *done = true;
                         }),
                         done});
}

void LwipSocksRelay::Connected(const std::shared_ptr<RelayConnection>& conn, int bridge)
{
    // A socket that arrives while stopping is closed at once, and the client is told the host is
    // unreachable.
    if (bridge >= 0 && stop_) {
        Lwip_close(bridge);
        bridge = -1;
    }
    const uint8_t code = bridge >= 0 ? SocksHandshake::kSucceeded : SocksHandshake::kHostUnreachable;
    auto reply = std::make_shared<std::vector<uint8_t>>(SocksHandshake::ConnectReply(code));
    asio::async_write(conn->host, asio::buffer(*reply),
                      [this, conn, reply, bridge](const asio::error_code& ec, size_t) {
                          if (bridge < 0) {
                              CloseHost(conn);
                              return;
                          }
                          conn->bridge = bridge;
                          {
                              std::lock_guard<std::mutex> lock(mutex_);
                              // Bytes the client sent right after its CONNECT request become the
                              // first data to send to the bridge.
                              conn->to_bridge = conn->handshake.TakeRest();
                              // A failed reply write, or a stop, marks the connection closing; the
                              // bridge thread then closes both sides on its next pass.
                              conn->closing = static_cast<bool>(ec) || stop_;
                              active_.push_back(conn);
                          }
                          WakeBridge();
                          // While leftover bytes are pending, reading from the host waits until
                          // Pump has sent them. At most one host read is outstanding at a time,
                          // and only while to_bridge is empty.
                          if (!ec && conn->to_bridge.empty()) {
                              ReadHost(conn);
                          }
                      });
}

void LwipSocksRelay::ReadHost(const std::shared_ptr<RelayConnection>& conn)
{
    conn->host.async_read_some(asio::buffer(conn->host_buffer), [this, conn](const asio::error_code& ec, size_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ec) {
                conn->closing = true;
            } else {
                // The bytes overwrite to_bridge instead of being appended, because a read starts
                // only when to_bridge is empty. This read is not restarted here; Pump restarts it
                // once the bytes are sent.
                conn->to_bridge.assign(conn->host_buffer.begin(), conn->host_buffer.begin() + n);
            }
        }
        WakeBridge();
    });
}

void LwipSocksRelay::WriteHost(const std::shared_ptr<RelayConnection>& conn, std::shared_ptr<std::vector<uint8_t>> data)
{
    asio::async_write(conn->host, asio::buffer(*data), [this, conn, data](const asio::error_code& ec, size_t) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Clearing host_writing lets the bridge thread watch this socket for reading again.
            conn->host_writing = false;
            conn->closing = conn->closing || static_cast<bool>(ec);
        }
        WakeBridge();
    });
}

void LwipSocksRelay::CloseHost(const std::shared_ptr<RelayConnection>& conn)
{
    asio::error_code ignored;
    conn->host.shutdown(asio::socket_base::shutdown_both, ignored);
    conn->host.close(ignored);
}

bool LwipSocksRelay::Pump(const std::shared_ptr<RelayConnection>& conn, bool readable, bool writable)
{
    if (writable) {
        // The pending bytes are copied so that the send runs without holding mutex_.
        std::vector<uint8_t> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending = conn->to_bridge;
        }
        // A non-blocking send may take only part of the data. Example: with 100 bytes pending and
        // 60 sent, 40 stay queued and the socket is watched for writing again on the next pass.
        const lwip_ssize_t sent = Lwip_send(conn->bridge, pending.data(), pending.size(), 0);
        if (sent < 0) {
            return false;
        }
        bool drained = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            conn->to_bridge.erase(conn->to_bridge.begin(), conn->to_bridge.begin() + sent);
            drained = conn->to_bridge.empty();
        }
        // Only a fully drained queue restarts the host read, which keeps one chunk in flight
        // toward the bridge.
        if (drained) {
            asio::post(io_, [this, conn] { ReadHost(conn); });
        }
    }
    if (readable) {
        auto data = std::make_shared<std::vector<uint8_t>>(kBridgeChunk);
        const lwip_ssize_t received = Lwip_recv(conn->bridge, data->data(), data->size(), 0);
        // A result of zero means the peer closed the connection; that or an error ends the
        // connection.
        if (received <= 0) {
            return false;
        }
        data->resize(static_cast<size_t>(received));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set before posting, so the next pass does not read from the bridge again until
            // WriteHost has finished.
            conn->host_writing = true;
        }
        asio::post(io_, [this, conn, data] { WriteHost(conn, data); });
    }
    return true;
}

void LwipSocksRelay::BridgeLoop()
{
    std::vector<std::shared_ptr<RelayConnection>> ended;
    while (!stop_) {
        LwipFdSet readable;
        LwipFdSet writable;
        readable.Add(wake_read_);
        std::vector<std::shared_ptr<RelayConnection>> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = active_.begin(); it != active_.end();) {
                auto& conn = *it;
                // A closing connection leaves active_ here, and both of its sockets are closed
                // below, outside the lock. The bridge socket is closed on this thread and the host
                // socket on the I/O thread.
                if (conn->closing) {
                    ended.push_back(conn);
                    it = active_.erase(it);
                    continue;
                }
                // One chunk in flight each way keeps a slow side from
                // piling data up here.
                if (!conn->host_writing) {
                    readable.Add(conn->bridge);
                }
                if (!conn->to_bridge.empty()) {
                    writable.Add(conn->bridge);
                }
                waiting.push_back(conn);
                ++it;
            }
        }
        for (auto& conn : ended) {
            Lwip_close(conn->bridge);
            asio::post(io_, [this, conn] { CloseHost(conn); });
        }
        ended.clear();

        // Both sets are grown to the same count, because Lwip_select reads that many sockets from
        // each set.
        const int count = std::max(readable.Count(), writable.Count());
        // The wait lasts one second and 10000 microseconds; WakeBridge ends it sooner.
        LwipTimeval limit{1, 10000};
        const int ready = Lwip_select(count, readable.Data(count), writable.Data(count), nullptr, &limit);
        if (ready < 0) {
            // An interrupted wait; the next pass builds the sets anew.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Up to 64 wake bytes are drained per pass, so several wakes fold into a single pass.
        if (wake_read_ >= 0 && readable.Has(wake_read_)) {
            char drain[64];
            Lwip_read(wake_read_, drain, sizeof drain);
        }
        for (auto& conn : waiting) {
            const bool can_read = readable.Has(conn->bridge);
            const bool can_write = writable.Has(conn->bridge);
            // A failed move marks the connection closing, and the next pass removes and closes it.
            if ((can_read || can_write) && !Pump(conn, can_read, can_write)) {
                std::lock_guard<std::mutex> lock(mutex_);
                conn->closing = true;
            }
        }
    }
    // Once stop_ is set, whatever is left in active_ is closed the same way. Stop then closes only
    // connections handed over after this point.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& conn : active_) {
        Lwip_close(conn->bridge);
        asio::post(io_, [this, conn] { CloseHost(conn); });
    }
    active_.clear();
}

}  // namespace Mq
