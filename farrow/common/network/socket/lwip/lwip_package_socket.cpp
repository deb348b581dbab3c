/*
 * Implements the CoHid package socket on the bridge's TLS TCP handle. The constructor creates the
 * handle and a Registration; the bridge's callback argument is a heap-held shared pointer to that
 * Registration. The static callbacks lock the registration's mutex and forward to the socket only
 * while its pointer is set, and the destructor clears that pointer under the same lock. Received
 * bytes go through the frame reader, and each whole frame goes to Dispatch with the pending
 * completions. Send stamps a sequence, registers a completion that fulfils a promise, writes by
 * polling the send buffer and waits on one deadline. The error callback clears tcp_, fails pending
 * requests and any pending connect, and frees the bridge's reference.
 */
#include "common/network/socket/lwip/lwip_package_socket.h"

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/co_hid/lwip_manager.h"
#include "common/farrow_log.h"
#include "farrow/error_code.h"
#include "lwip_bridge/lwip_bridge.h"

namespace dongle {

// What the bridge's callbacks reach: the table and, while it lives, the socket. The
// bridge holds a reference from registration until its error callback, so a callback
// never meets a destroyed socket, and the socket never waits for a callback that
// cannot come (its last reference may go on the bridge's own thread).
struct LwipPackageSocket::Registration {
    // Recursive because a completion run inside a callback that holds this lock may drop the
    // socket's last reference. The destructor then locks it again on the same thread.
    std::recursive_mutex mutex;
    // Set in InitTlsTcp and cleared only by the destructor under mutex; each callback checks it
    // before forwarding.
    LwipPackageSocket* socket = nullptr;
    LwipTcpCallbacks table{};
};

namespace {

using Registration = LwipPackageSocket::Registration;
using ResponseWaiter = std::promise<std::shared_ptr<ResponsePackage>>;

// Counts consecutive failed writes only; a successful write resets the count.
constexpr int kMaxWriteFailures = 5;
constexpr uint8_t kWriteFlags = LWIP_TCP_WRITE_FLAG_COPY | LWIP_TCP_WRITE_FLAG_MORE;
// Pause after each failed Lwip_tcp_write before the next attempt.
constexpr std::chrono::milliseconds kWriteRetryPause{10};
// The bridge's thread empties the send buffer: yield to it rather than spin.
constexpr std::chrono::milliseconds kFullBufferPause{1};
// The destructor polls for the error callback to clear tcp_ for at most 600 ms, every 30 ms, which
// is about 20 polls.
constexpr std::chrono::milliseconds kReleaseWait{600};
constexpr std::chrono::milliseconds kReleasePoll{30};

// True on a thread while it runs one of our bridge callbacks.
thread_local bool t_in_bridge_callback = false;

// Sets the flag for one callback and restores the previous value, so a nested callback on the same
// thread does not clear it early.
class CallbackScope {
public:
    CallbackScope() : outer_(t_in_bridge_callback) { t_in_bridge_callback = true; }
    ~CallbackScope() { t_in_bridge_callback = outer_; }

private:
    bool outer_;
};

// Turns the callback argument back into the heap shared_ptr made in InitTlsTcp. Callers copy it,
// so the Registration stays alive for the whole call.
std::shared_ptr<Registration>& Held(void* arg)
{
    return *static_cast<std::shared_ptr<Registration>*>(arg);
}

// The socket's address serves only as an identifier in log lines.
const void* Id(const LwipPackageSocket* socket)
{
    return static_cast<const void*>(socket);
}

}  // namespace

// callbacks_ is shared so that ReceiveData can keep the table alive while a completion destroys
// this socket.
LwipPackageSocket::LwipPackageSocket() : callbacks_(std::make_shared<SafeResponseCallback>())
{
    FARROW_LOG(Logi, "LwipPackageSocket create!");
    InitTlsTcp();
}

// A missing TLS config is only logged; the handle is still requested with a null config. If the
// handle cannot be created, tcp_ and registration_ stay null, so Connect, Send and StartReceive
// refuse.
void LwipPackageSocket::InitTlsTcp()
{
    tls_config_ = LwipManager::Instance().GetTlsConfig();
    if (!tls_config_) {
        FARROW_LOG(Loge, "create tls secret fail");
    }
    LwipTcp* tcp = Lwip_create_tls_tcp(tls_config_.get(), 0);
    if (tcp == nullptr) {
        FARROW_LOG(Loge, "create lwip tls tcp fail");
        return;
    }
    // The table is filled completely before Lwip_init_tcp hands it to the bridge, so no callback
    // sees a half-set table.
    registration_ = std::make_shared<Registration>();
    registration_->socket = this;
    // The bridge's reference, given back in OnTcpError.
    registration_->table.arg = new std::shared_ptr<Registration>(registration_);
    registration_->table.connected = &LwipPackageSocket::OnTcpConnectRes;
    registration_->table.received = &LwipPackageSocket::OnTcpRecvData;
    registration_->table.sent = &LwipPackageSocket::OnTcpSendData;
    registration_->table.error = &LwipPackageSocket::OnTcpError;
    tcp_ = tcp;
    Lwip_init_tcp(tcp, &registration_->table);
}

// Returns the same pointer the bridge's callbacks receive as arg.
void* LwipPackageSocket::CallbackArg() const
{
    return registration_ ? registration_->table.arg : nullptr;
}

LwipPackageSocket::~LwipPackageSocket()
{
    if (LwipTcp* tcp = tcp_.load()) {
        // Abort, so the bridge releases the handle instead of keeping a connection
        // that no one reads. The registration still leads here, so the bridge's error
        // callback clears the handle and the wait ends as soon as it has.
        Lwip_tcp_abort(tcp);
        // Inside a bridge callback this thread already holds the registration's mutex, which the
        // error callback needs to clear tcp_. Waiting there could therefore only run out.
        if (!t_in_bridge_callback) {
            FARROW_LOG(Logi, "wait free tcp_pcb_ begin");
            const auto until = std::chrono::steady_clock::now() + kReleaseWait;
            while (tcp_.load() != nullptr && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(kReleasePoll);
            }
            FARROW_LOG(Logi, "wait free tcp_pcb_ end");
            // A handle still set after 600 ms is only logged; destruction goes on.
            if (tcp_.load() != nullptr) {
                FARROW_LOG(Loge, "tcp_pcb_ not is null");
            }
        }
    }
    // From here on, callbacks that reach the registration do nothing. Taking the lock first lets a
    // callback running on another thread finish.
    if (registration_) {
        std::lock_guard<std::recursive_mutex> guard(registration_->mutex);
        registration_->socket = nullptr;
    }
    // Sends still waiting get a ResponsePackageEmpty response now instead of waiting for their
    // deadline.
    callbacks_->RunAllCallback(MakeResponse(ErrorCode::ResponsePackageEmpty, "socket destroy"));
    FARROW_LOG(Logi, "LwipPackageSocket destory!");
}

// With a null done or no handle this returns without ever calling done.
void LwipPackageSocket::Connect(const std::string& ip, uint16_t port, ConnectDone done)
{
    if (!done) {
        FARROW_LOG(Loge, "connect handler is null");
        return;
    }
    LwipTcp* tcp = tcp_.load();
    if (tcp == nullptr) {
        FARROW_LOG(Loge, "tcp pcb is null");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(connect_mutex_);
        // Stored before connecting, so a result reported before Lwip_tcp_connect returns still
        // finds it.
        connect_done_ = done;
    }
    if (Lwip_tcp_connect(tcp, ip.c_str(), port) != 0) {
        FARROW_LOG(Logi, "call connect fail, {} clear connect callback", Id(this));
        {
            std::lock_guard<std::mutex> guard(connect_mutex_);
            connect_done_ = nullptr;
        }
        // An immediate failure is reported synchronously, on the caller's thread.
        done(true);
    }
}

bool LwipPackageSocket::OnTcpConnectRes(void* arg, int8_t result)
{
    CallbackScope scope;
    auto registration = Held(arg);
    std::lock_guard<std::recursive_mutex> guard(registration->mutex);
    if (registration->socket != nullptr) {
        registration->socket->ConnectResult(result);
    }
    return false;
}

// Any nonzero result counts as a failure. TakeConnectDone makes sure done runs at most once, even
// if TcpError also reports this attempt.
void LwipPackageSocket::ConnectResult(int8_t result)
{
    FARROW_LOG(Logi, "{} tls tcp connect res: {}", Id(this), result);
    if (ConnectDone done = TakeConnectDone()) {
        // The id is taken before the completion, so the last log line needs nothing from an object
        // that may be gone.
        const void* id = Id(this);
        FARROW_LOG(Logi, "{} call connect callback begin", id);
        // The completion may let go of the last reference to this socket.
        done(result != 0);
        FARROW_LOG(Logi, "{} call connect callback end", id);
    }
}

bool LwipPackageSocket::OnTcpRecvData(void* arg, const uint8_t* data, uint32_t length)
{
    CallbackScope scope;
    auto registration = Held(arg);
    std::lock_guard<std::recursive_mutex> guard(registration->mutex);
    if (registration->socket != nullptr) {
        // The registration is passed along so that ReceiveData can notice the socket being
        // destroyed partway through a chunk.
        registration->socket->ReceiveData(registration, data, length);
    }
    return false;
}

// Each Feed takes bytes from the front of data and size and reports what it reached. One chunk may
// hold several frames, part of one, or both.
void LwipPackageSocket::ReceiveData(const std::shared_ptr<Registration>& registration, const uint8_t* data, size_t size)
{
    // The local copy keeps the completion table alive if Dispatch destroys this socket.
    const auto callbacks = callbacks_;
    while (size > 0 && !refused_) {
        switch (reader_.Feed(data, size)) {
            case PackageFrameReader::Event::NeedMore: break;
            case PackageFrameReader::Event::Frame: {
                // A zero body length is only logged; the frame is still dispatched.
                if (reader_.Header().length == 0) {
                    FARROW_LOG(Loge, "DeserializeHeader fail, maybe has a bug");
                }
                Dispatch(reader_.TakeFrame(), *callbacks);
                // A completion may have let go of the last reference to this socket.
                if (registration->socket == nullptr) {
                    return;
                }
                break;
            }
            case PackageFrameReader::Event::TooLarge: {
                // Set first, so this loop and every later call ignore the rest of the stream.
                refused_ = true;
                const uint32_t announced = reader_.Header().length;
                FARROW_LOG(Loge, "receive head announces {} body bytes, above the limit of {}, close socket", announced,
                           kMaxPackageBodySize);
                // The stream cannot be followed any more.
                if (LwipTcp* tcp = tcp_.load()) {
                    Lwip_tcp_abort(tcp);
                }
                // Pending requests fail at once, carrying the announced length in the message.
                callbacks->RunAllCallback(
                    MakeResponse(ErrorCode::ResponsePackageEmpty, fmt::format("recv head length: {}", announced)));
                return;
            }
        }
    }
}

// Only logs; the socket may already be gone, in which case the logged id is null.
int LwipPackageSocket::OnTcpSendData(void* arg, uint16_t length)
{
    CallbackScope scope;
    auto registration = Held(arg);
    std::lock_guard<std::recursive_mutex> guard(registration->mutex);
    FARROW_LOG(Logt, "{} send {}", Id(registration->socket), length);
    return 0;
}

// Destruction runs in reverse order: guard unlocks, then registration drops its copy, then held
// deletes the bridge's shared_ptr. So the mutex is released while its owner still exists.
void LwipPackageSocket::OnTcpError(void* arg, int8_t error)
{
    CallbackScope scope;
    // The bridge's last call for this handle: its reference goes with it.
    std::unique_ptr<std::shared_ptr<Registration>> held(static_cast<std::shared_ptr<Registration>*>(arg));
    const auto registration = *held;
    std::lock_guard<std::recursive_mutex> guard(registration->mutex);
    if (registration->socket != nullptr) {
        registration->socket->TcpError(error);
    }
}

// tcp_ is cleared first, so that Write, Send, Close and the destructor's wait all see the handle
// gone before completions run.
void LwipPackageSocket::TcpError(int8_t error)
{
    FARROW_LOG(Logi, "{} error: {}", Id(this), error);
    FARROW_LOG(Logw, "{}'s tcp_pcb_ set null begin", Id(this));
    tcp_ = nullptr;
    FARROW_LOG(Logw, "{}'s tcp_pcb_ set null end", Id(this));
    // No response can come any more: waiting requests fail now, not at their deadline.
    callbacks_->RunAllCallback(MakeResponse(ErrorCode::ResponsePackageEmpty, fmt::format("recv head ec: {}", error)));
    // A handle released before its connection was reported ends the attempt too.
    if (ConnectDone done = TakeConnectDone()) {
        done(true);
    }
}

// The member is nulled explicitly because a moved-from std::function is left in an unspecified
// state. This keeps the completion to at most one run across Connect, ConnectResult and TcpError.
LwipPackageSocket::ConnectDone LwipPackageSocket::TakeConnectDone()
{
    std::lock_guard<std::mutex> guard(connect_mutex_);
    ConnectDone done = std::move(connect_done_);
    connect_done_ = nullptr;
    return done;
}

// Each chunk is bounded by the send buffer's free space. Example: 100000 bytes with 8192 free
// writes 8192 and loops. A full buffer only pauses and never counts as a failure, so only the
// deadline ends it.
int32_t LwipPackageSocket::Write(const std::vector<uint8_t>& bytes, std::chrono::steady_clock::time_point deadline)
{
    size_t written = 0;
    int failures = 0;
    while (written < bytes.size()) {
        if (std::chrono::steady_clock::now() > deadline) {
            FARROW_LOG(Loge, "lwip send timeout");
            return static_cast<int32_t>(ErrorCode::PackageSendTimeout);
        }
        // Reloaded each turn because the error callback may clear it while writing.
        LwipTcp* tcp = tcp_.load();
        if (tcp == nullptr) {
            FARROW_LOG(Loge, "lwip tcp released while sending, {} of {} bytes written", written, bytes.size());
            return static_cast<int32_t>(ErrorCode::PackageSendFail);
        }
        const uint16_t free_size = Lwip_tcp_sndbuf_available_size(tcp);
        if (free_size == 0) {
            std::this_thread::sleep_for(kFullBufferPause);
            continue;
        }
        // The value fits in uint16_t because it is at most free_size.
        const auto length = static_cast<uint16_t>(std::min<size_t>(bytes.size() - written, free_size));
        const int8_t result = Lwip_tcp_write(tcp, bytes.data() + written, length, kWriteFlags);
        if (result == 0) {
            written += length;
            failures = 0;
            continue;
        }
        FARROW_LOG(Loge, "write lwip tcp fail, ret: {}, snd_buff_size: {}, want write_len: {}", result, free_size,
                   length);
        std::this_thread::sleep_for(kWriteRetryPause);
        // Five failures in a row, each followed by a 10 ms pause, end the write with
        // PackageSendFail.
        if (++failures >= kMaxWriteFailures) {
            return static_cast<int32_t>(ErrorCode::PackageSendFail);
        }
    }
    return 0;
}

std::shared_ptr<ResponsePackage> LwipPackageSocket::Send(std::shared_ptr<BasePackage> base)
{
    // Returns null rather than an error response when there is no handle or no package.
    if (tcp_.load() == nullptr || !base) {
        return nullptr;
    }
    // One deadline covers both writing and waiting for the response.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(send_limit_.load());
    const uint32_t sequence = TakeSequence();
    base->SetSequence(sequence);
    const std::vector<uint8_t> bytes = base->Serialize();
    auto waiter = std::make_shared<ResponseWaiter>();
    auto response = waiter->get_future();
    // The completion keeps the waiter: a response after Send gave up reaches no one.
    callbacks_->PushCallback(sequence, [waiter](std::shared_ptr<ResponsePackage> package) {
        if (!package) {
            FARROW_LOG(Loge, "receive null pacakge");
            package = MakeResponse(ErrorCode::ReceiveErrorPackage, "receive null pacakge");
        }
        // A second value for the same waiter throws future_error and is dropped.
        try {
            waiter->set_value(std::move(package));
        } catch (const std::future_error&) {
        }
    });
    // Taken before writing, so on timeout the tally covers exactly what arrived while this request
    // was in flight.
    const auto received_before = callbacks_->Received();
    const int32_t code = Write(bytes, deadline);
    if (code != 0) {
        // The completion stays in the table until a response for this sequence or RunAllCallback
        // removes it.
        return MakeResponse(static_cast<ErrorCode>(code));
    }
    if (response.wait_until(deadline) == std::future_status::timeout) {
        CloseIfOnlyStrays(*callbacks_, received_before, sequence);
        return MakeResponse(ErrorCode::PackageReceiveTimeout);
    }
    try {
        return response.get();
    } catch (const std::future_error& e) {
        FARROW_LOG(Loge, "get future fail, ec: {}, msg: {}", e.code().value(), e.what());
        return nullptr;
    }
}

void LwipPackageSocket::SendResponse(std::shared_ptr<ResponsePackage> package)
{
    const auto base = package ? package->ToBasePackage() : nullptr;
    if (!base) {
        FARROW_LOG(Loge, "serialize fail");
        return;
    }
    // An answer takes a fresh sequence from the socket's counter and registers no completion.
    base->SetSequence(TakeSequence());
    // An answer waits for nothing; it may be written on the bridge's own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(send_limit_.load());
    const int32_t code = Write(base->Serialize(), deadline);
    if (code != 0) {
        FARROW_LOG(Loge, "send response fail, ec: {}, msg: {}", code, "lwip write");
    }
}

// Receiving starts at construction; this only reports whether a handle exists.
bool LwipPackageSocket::StartReceive()
{
    return tcp_.load() != nullptr;
}

// The abort does not clear tcp_; that happens when the error callback arrives.
void LwipPackageSocket::Close()
{
    if (LwipTcp* tcp = tcp_.load()) {
        Lwip_tcp_abort(tcp);
    }
}

void LwipPackageSocket::SetKeepLive(bool on)
{
    FARROW_LOG(Logi, "set lwip tcp keeplive: {}, but not support", on);
}

EndpointInfo LwipPackageSocket::GetLocalAddr()
{
    EndpointInfo info;
    if (LwipTcp* tcp = tcp_.load()) {
        char text[32] = {0};
        // The second argument selects the local address with 1 and the remote one with 0. Without
        // a handle the result is empty.
        Lwip_tcp_getaddr(tcp, 1, text, &info.port);
        info.ip = text;
    }
    return info;
}

EndpointInfo LwipPackageSocket::GetRemoteAddr()
{
    EndpointInfo info;
    if (LwipTcp* tcp = tcp_.load()) {
        char text[32] = {0};
        Lwip_tcp_getaddr(tcp, 0, text, &info.port);
        info.ip = text;
    }
    return info;
}

}  // namespace dongle
