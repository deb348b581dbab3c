/*
 * Runs one background thread that drives every TLS-over-TCP handle. Calls from other threads only
 * change handle fields under mutex_ and write to a wake pipe; Run polls the sockets and moves each
 * handle from Connecting through Handshaking to Connected, ending in Dead through Kill. Callbacks
 * and log lines are never invoked under the lock: they are queued as closures in a fire list and
 * called at the top of the next loop pass. Start must come before Connect, and Stop asks each live
 * handle to abort before joining the thread. The shown code only appends to handles_, so a handle
 * pointer stays valid after Kill.
 */
#include "stack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace standin {
namespace {

// Size of the stack buffer for each SSL_read and the upper bound of each SSL_write chunk.
constexpr size_t kReadChunk = 16384;

// Sets the descriptor to -1 after closing, so a second call on the same field does nothing.
void CloseFd(int* fd)
{
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

}  // namespace

Stack::Stack()
{
    // OpenSSL's clean-up at exit must come after this stack's destructor, which
    // stops the thread (its per-thread OpenSSL state is freed as it ends): exit
    // handlers run in reverse order of registration.
    OPENSSL_init_ssl(0, nullptr);
}

// Function-local static, built on first use; its destructor runs at exit and stops the thread.
Stack& Stack::Get()
{
    static Stack stack;
    return stack;
}

Stack::~Stack()
{
    // At exit the program's log function may be gone already.
    SetLog(nullptr);
    Stop();
}

void Stack::SetLog(LwipLogFunc log)
{
    // Run's LogLine reads log_ under the same lock, so it never sees a half-changed pointer.
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = log;
}

LwipLogFunc Stack::Log()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

int Stack::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Start while running returns 0 without making another thread.
    if (running_) {
        return 0;
    }
    // Non-blocking ends so Wake never blocks and Run's drain loop stops once the pipe is empty; on
    // failure running_ stays false.
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        return LWIP_ERR_MEM;
    }
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void Stack::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Called from the worker thread, for example from a callback, join would wait on itself,
        // so it returns instead.
        if (!running_ || std::this_thread::get_id() == thread_.get_id()) {
            return;
        }
        // Run kills flagged handles before it reads stopping_, so their error callbacks are queued
        // and fired before the thread returns.
        for (auto& tcp : handles_) {
            if (tcp->state != TlsTcp::State::Dead) {
                tcp->abort_requested = true;
            }
        }
        stopping_ = true;
    }
    Wake();
    // The join is done outside the lock because Run takes mutex_ on every pass.
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    CloseFd(&wake_[0]);
    CloseFd(&wake_[1]);
}

void Stack::Wake()
{
    const char byte = 1;
    // One byte makes poll return; if the pipe is already full the write fails, but the unread
    // bytes keep it readable.
    if (wake_[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

// Caller must hold mutex_. The pointer is only compared with owned handles, so an unknown pointer
// is rejected without being dereferenced.
bool Stack::Known(TlsTcp* tcp) const
{
    return tcp != nullptr
           && std::any_of(handles_.begin(), handles_.end(), [tcp](const auto& h) { return h.get() == tcp; });
}

TlsTcp* Stack::Create(SSL_CTX* ctx)
{
    auto tcp = std::make_unique<TlsTcp>();
    // Faults are captured once per handle, so changing the environment later does not affect it.
    tcp->faults = Faults::FromEnvironment();
    // Takes its own reference on ctx; Kill releases it.
    SSL_CTX_up_ref(ctx);
    tcp->ctx = ctx;
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.push_back(std::move(tcp));
    return handles_.back().get();
}

int Stack::InitTcp(TlsTcp* tcp, const LwipTcpCallbacks* callbacks)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Known(tcp) || callbacks == nullptr) {
        return LWIP_ERR_ARG;
    }
    // Copied by value, so the caller's struct need not outlive this call.
    tcp->callbacks = *callbacks;
    tcp->has_callbacks = true;
    return 0;
}

int8_t Stack::Connect(TlsTcp* tcp, const char* ip, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The address is checked before the lock; anything that is not dotted IPv4 text gives
    // LWIP_ERR_ARG.
    if (ip == nullptr || ::inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
        return LWIP_ERR_ARG;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only an Idle handle may connect, so a second Connect on the same handle is refused.
        if (!Known(tcp) || tcp->state != TlsTcp::State::Idle) {
            return LWIP_ERR_ARG;
        }
        if (!running_ || stopping_) {
            return LWIP_ERR_IF;
        }
        // Refused before any socket exists, so no callback fires for it.
        if (tcp->faults.connect_refused) {
            return LWIP_ERR_RTE;
        }
        tcp->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (tcp->fd < 0) {
            return LWIP_ERR_MEM;
        }
        const int one = 1;
        ::setsockopt(tcp->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Non-blocking connect normally returns EINPROGRESS; Step learns the outcome from POLLOUT
        // and SO_ERROR.
        if (::connect(tcp->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            CloseFd(&tcp->fd);
            return LWIP_ERR_RTE;
        }
        tcp->state = TlsTcp::State::Connecting;
    }
    // Wakes Run so the new socket joins the poll set now instead of after the poll timeout.
    Wake();
    return 0;
}

uint16_t Stack::SendBufferFree(TlsTcp* tcp)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Known(tcp) || tcp->state != TlsTcp::State::Connected || tcp->faults.sndbuf_full) {
        return 0;
    }
    // Example: sndbuf 8192 with 3000 bytes queued gives 5192; the min keeps the subtraction from
    // wrapping.
    return static_cast<uint16_t>(tcp->faults.sndbuf - std::min<size_t>(tcp->send_buffer.size(), tcp->faults.sndbuf));
}

int8_t Stack::Write(TlsTcp* tcp, const void* data, uint16_t length)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Known(tcp) || tcp->state != TlsTcp::State::Connected || tcp->abort_requested) {
            return LWIP_ERR_CLSD;
        }
        // All or nothing: with 8000 bytes queued and sndbuf 8192, a 200-byte write fails and
        // queues nothing.
        if (tcp->faults.write_fail || tcp->faults.sndbuf_full
            || tcp->send_buffer.size() + length > tcp->faults.sndbuf) {
            return LWIP_ERR_MEM;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied, so the caller may reuse data as soon as this returns.
        tcp->send_buffer.insert(tcp->send_buffer.end(), bytes, bytes + length);
    }
    Wake();
    return 0;
}

void Stack::GetAddr(TlsTcp* tcp, int local, char* text, uint16_t* port)
{
    // Outputs are cleared first, so every early return leaves empty text and port 0.
    if (text != nullptr) {
        text[0] = '\0';
    }
    if (port != nullptr) {
        *port = 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Known(tcp) || tcp->fd < 0) {
        return;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int rc = local ? ::getsockname(tcp->fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getpeername(tcp->fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0) {
        return;
    }
    if (text != nullptr) {
        ::inet_ntop(AF_INET, &address.sin_addr, text, 32);
    }
    if (port != nullptr) {
        *port = ntohs(address.sin_port);
    }
}

void Stack::Abort(TlsTcp* tcp)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Known(tcp) || tcp->state == TlsTcp::State::Dead) {
            return;
        }
        // Only flags the handle; Run kills it and queues the error callback with LWIP_ERR_ABRT.
        tcp->abort_requested = true;
    }
    Wake();
}

int8_t Stack::Close(TlsTcp* tcp)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Known(tcp) || tcp->state == TlsTcp::State::Dead) {
        return LWIP_ERR_ARG;
    }
    // lwIP's close: the handle goes without a callback. The socket is shut
    // down here and released by the thread.
    tcp->has_callbacks = false;
    // Since has_callbacks is already false, Kill queues no error callback; Run kills the handle on
    // a later pass.
    tcp->abort_requested = true;
    if (tcp->fd >= 0) {
        ::shutdown(tcp->fd, SHUT_RDWR);
    }
    return 0;
}

// Caller holds mutex_; the function pointer and text are copied into the closure so the call can
// run later without the lock.
void Stack::LogLine(int level, const std::string& text, std::vector<std::function<void()>>* fire)
{
    if (log_ != nullptr) {
        LwipLogFunc log = log_;
        fire->push_back([log, level, text] { log(level, text.c_str()); });
    }
}

// Frees the SSL object, drops the ctx reference taken in Create and closes the socket. The error
// callback is queued at most once because has_callbacks is cleared afterwards; the send buffer's
// memory is released since the dead handle stays in handles_.
void Stack::Kill(TlsTcp* tcp, int8_t error, std::vector<std::function<void()>>* fire)
{
    if (tcp->ssl != nullptr) {
        SSL_free(tcp->ssl);
        tcp->ssl = nullptr;
    }
    if (tcp->ctx != nullptr) {
        SSL_CTX_free(tcp->ctx);
        tcp->ctx = nullptr;
    }
    CloseFd(&tcp->fd);
    tcp->send_buffer.clear();
    tcp->send_buffer.shrink_to_fit();
    tcp->state = TlsTcp::State::Dead;
    if (tcp->has_callbacks && tcp->callbacks.error != nullptr) {
        const LwipTcpCallbacks callbacks = tcp->callbacks;
        fire->push_back([callbacks, error] { callbacks.error(callbacks.arg, error); });
    }
    tcp->has_callbacks = false;
}

// One non-blocking handshake step. On failure the owner gets connected with LWIP_ERR_CONN, then
// error with LWIP_ERR_CONN from Kill, in that order.
void Stack::Handshake(TlsTcp* tcp, std::vector<std::function<void()>>* fire)
{
    const int rc = SSL_do_handshake(tcp->ssl);
    if (rc == 1) {
        tcp->state = TlsTcp::State::Connected;
        tcp->handshake_wants_write = false;
        if (tcp->has_callbacks && tcp->callbacks.connected != nullptr) {
            const LwipTcpCallbacks callbacks = tcp->callbacks;
            fire->push_back([callbacks] { callbacks.connected(callbacks.arg, LWIP_ERR_OK); });
        }
        return;
    }
    const int error = SSL_get_error(tcp->ssl, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Tells Run whether to poll this socket for writing or for reading next.
        tcp->handshake_wants_write = error == SSL_ERROR_WANT_WRITE;
        return;
    }
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    // Clears the OpenSSL error queue so an old entry cannot change a later SSL_get_error result on
    // this thread.
    ERR_clear_error();
    LogLine(2, std::string("tls handshake failed: ") + reason, fire);
    if (tcp->has_callbacks && tcp->callbacks.connected != nullptr) {
        const LwipTcpCallbacks callbacks = tcp->callbacks;
        fire->push_back([callbacks] { callbacks.connected(callbacks.arg, LWIP_ERR_CONN); });
    }
    Kill(tcp, LWIP_ERR_CONN, fire);
}

// Reads until OpenSSL would block; any other failure, including an orderly close by the peer,
// kills the handle with LWIP_ERR_CLSD.
void Stack::Receive(TlsTcp* tcp, std::vector<std::function<void()>>* fire)
{
    uint8_t buffer[kReadChunk];
    for (;;) {
        const int n = SSL_read(tcp->ssl, buffer, sizeof buffer);
        if (n <= 0) {
            const int error = SSL_get_error(tcp->ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                return;
            }
            ERR_clear_error();
            Kill(tcp, LWIP_ERR_CLSD, fire);
            return;
        }
        size_t deliver = static_cast<size_t>(n);
        // Reaching the limit exactly also drops. With drop_after 100, received 90 and 30 bytes
        // read, only 10 are delivered, received becomes 100 and the handle is killed with
        // LWIP_ERR_RST.
        const bool drop = tcp->faults.drop_after != 0 && tcp->received + deliver >= tcp->faults.drop_after;
        if (drop) {
            deliver = static_cast<size_t>(tcp->faults.drop_after - tcp->received);
        }
        tcp->received += deliver;
        if (deliver > 0 && tcp->has_callbacks && tcp->callbacks.received != nullptr) {
            const LwipTcpCallbacks callbacks = tcp->callbacks;
            // The bytes are moved into a shared copy because buffer lives on this stack frame and
            // the callback runs later.
            auto data = std::make_shared<std::vector<uint8_t>>(buffer, buffer + deliver);
            fire->push_back([callbacks, data] {
                callbacks.received(callbacks.arg, data->data(), static_cast<uint32_t>(data->size()));
            });
        }
        if (drop) {
            LogLine(1, "connection dropped after " + std::to_string(tcp->received) + " bytes", fire);
            Kill(tcp, LWIP_ERR_RST, fire);
            return;
        }
    }
}

// Sends until the queue is empty or OpenSSL would block. With partial writes enabled, each call
// may accept fewer bytes than offered; exactly those are erased and reported through sent.
void Stack::Transmit(TlsTcp* tcp, std::vector<std::function<void()>>* fire)
{
    while (!tcp->send_buffer.empty()) {
        const size_t chunk = std::min(tcp->send_buffer.size(), kReadChunk);
        const int n = SSL_write(tcp->ssl, tcp->send_buffer.data(), static_cast<int>(chunk));
        if (n <= 0) {
            const int error = SSL_get_error(tcp->ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                return;
            }
            ERR_clear_error();
            Kill(tcp, LWIP_ERR_RST, fire);
            return;
        }
        tcp->send_buffer.erase(tcp->send_buffer.begin(), tcp->send_buffer.begin() + n);
        if (tcp->has_callbacks && tcp->callbacks.sent != nullptr) {
            const LwipTcpCallbacks callbacks = tcp->callbacks;
            fire->push_back([callbacks, n] { callbacks.sent(callbacks.arg, static_cast<uint16_t>(n)); });
        }
    }
}

// Abort is checked first. Otherwise one call may pass through several states: a finished connect
// goes straight into a handshake step, and a finished handshake goes on to receive and send in the
// same call.
void Stack::Step(TlsTcp* tcp, short revents, std::vector<std::function<void()>>* fire)
{
    if (tcp->abort_requested) {
        Kill(tcp, LWIP_ERR_ABRT, fire);
        return;
    }
    if (tcp->state == TlsTcp::State::Connecting) {
        if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
            return;
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(tcp->fd, SOL_SOCKET, SO_ERROR, &error, &length);
        // A failed connect gives connected with LWIP_ERR_RST, then error with LWIP_ERR_RST from
        // Kill.
        if (error != 0) {
            LogLine(1, std::string("tcp connect failed: ") + std::strerror(error), fire);
            if (tcp->has_callbacks && tcp->callbacks.connected != nullptr) {
                const LwipTcpCallbacks callbacks = tcp->callbacks;
                fire->push_back([callbacks] { callbacks.connected(callbacks.arg, LWIP_ERR_RST); });
            }
            Kill(tcp, LWIP_ERR_RST, fire);
            return;
        }
        tcp->ssl = SSL_new(tcp->ctx);
        SSL_set_fd(tcp->ssl, tcp->fd);
        SSL_set_connect_state(tcp->ssl);
        SSL_set_mode(tcp->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        tcp->state = TlsTcp::State::Handshaking;
    }
    if (tcp->state == TlsTcp::State::Handshaking) {
        Handshake(tcp, fire);
    }
    if (tcp->state == TlsTcp::State::Connected) {
        // SSL_pending catches data OpenSSL has already decrypted, which poll cannot report.
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 || SSL_pending(tcp->ssl) > 0) {
            Receive(tcp, fire);
        }
    }
    if (tcp->state == TlsTcp::State::Connected) {
        Transmit(tcp, fire);
    }
}

// Each pass fires queued callbacks, builds the poll set under the lock, waits, drains the wake
// pipe, then steps each polled handle under the lock.
void Stack::Run()
{
    std::vector<std::function<void()>> fire;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        LogLine(0, "corvnet stand-in stack running", &fire);
    }
    for (;;) {
        // Runs without mutex_, so callbacks may call Write, Abort or Close without deadlock.
        for (auto& call : fire) {
            call();
        }
        fire.clear();

        std::vector<pollfd> fds;
        std::vector<TlsTcp*> polled;
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Aborts are done before waiting, so their error callbacks come at once.
            for (auto& tcp : handles_) {
                if (tcp->state != TlsTcp::State::Dead && tcp->abort_requested) {
                    Kill(tcp.get(), LWIP_ERR_ABRT, &fire);
                }
            }
            stop = stopping_;
            fds.push_back({wake_[0], POLLIN, 0});
            for (auto& tcp : handles_) {
                short events = 0;
                switch (tcp->state) {
                    case TlsTcp::State::Connecting: events = POLLOUT; break;
                    case TlsTcp::State::Handshaking: events = tcp->handshake_wants_write ? POLLOUT : POLLIN; break;
                    case TlsTcp::State::Connected:
                        events = static_cast<short>(POLLIN | (tcp->send_buffer.empty() ? 0 : POLLOUT));
                        break;
                    default: break;
                }
                if (events != 0) {
                    fds.push_back({tcp->fd, events, 0});
                    polled.push_back(tcp.get());
                }
            }
        }
        // Kills just queued callbacks; the loop goes back to fire them before waiting, and before
        // returning on stop.
        if (!fire.empty()) {
            continue;
        }
        if (stop) {
            return;
        }
        // Any poll failure other than EINTR just starts the pass again; the 1000 ms timeout bounds
        // the wait for flags set without Wake, such as Close's.
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[64];
            // Drained fully so the pipe does not stay readable and make poll return at once again.
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // polled[i] pairs with fds[i + 1] because fds[0] is the wake pipe.
        for (size_t i = 0; i < polled.size(); ++i) {
            TlsTcp* tcp = polled[i];
            // Connected handles also try to send what was written since the
            // poll set was made; SSL_write tells when the socket is full.
            if (tcp->state != TlsTcp::State::Dead) {
                Step(tcp, fds[i + 1].revents, &fire);
            }
        }
    }
}

}  // namespace standin
