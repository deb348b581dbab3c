/*
 * Carries request and response packages over a TLS stream driven by an asio io_context. Send
 * stamps a sequence number, registers a completion under it, queues the bytes through the io
 * thread and blocks on a future until a response or the limit; the loop of ReadHeader,
 * ReceiveHeadHandler, ReadBody and ReceiveDataHandler hands each frame to Dispatch and rearms
 * itself. Writes leave one at a time from writes_. Open must succeed before StartReceive or Send;
 * closed_ makes the close happen once, and each end answers all pending completions with
 * ResponsePackageEmpty.
 */
#include "common/network/socket/asio/asio_package_socket.h"

#include <fmt/format.h>

#include <future>
#include <utility>

#include "common/farrow_log.h"
#include "farrow/error_code.h"
#include "utils/run_cmd.h"

namespace dongle {

namespace {

using ResponseWaiter = std::promise<std::shared_ptr<ResponsePackage>>;

// How long a caller outside the io thread waits for a posted task before giving up on it.
constexpr std::chrono::seconds kIoThreadWait{5};

// Completion of a request: hands the response (or a stand-in for none) to the waiting Send.
void ReceiveResponse(const std::weak_ptr<ResponseWaiter>& weak_waiter, std::shared_ptr<ResponsePackage> response)
{
    const auto waiter = weak_waiter.lock();
    if (!waiter) {
        return;
    }
    // A null package still answers the waiter, so the waiting Send gets a ReceiveErrorPackage
    // response instead of a null pointer.
    if (!response) {
        FARROW_LOG(Loge, "receive null pacakge");
        response = IPackageSocket::MakeResponse(ErrorCode::ReceiveErrorPackage, "receive null pacakge");
    }
    waiter->set_value(std::move(response));
}

}  // namespace

AsioPackageSocket::AsioPackageSocket(asio::io_context& io_context, std::shared_ptr<asio::ssl::context> tls)
    : io_context_(io_context),
      tls_(std::move(tls)),
      stream_(io_context, *tls_),
      callbacks_(std::make_shared<SafeResponseCallback>())
{
    FARROW_LOG(Logi, "AsioPackageSocket create!");
}

AsioPackageSocket::~AsioPackageSocket()
{
    FARROW_LOG(Logi, "AsioPackageSocket destory!");
    // Nothing is pending on the stream any more (every operation holds the socket), so it
    // can be closed from whichever thread lets go last.
    if (closed_.exchange(true)) {
        FARROW_LOG(Logi, "already closed");
    } else {
        DoClose();
    }
    // Any request still waiting is answered now instead of timing out.
    callbacks_->RunAllCallback(MakeResponse(ErrorCode::ResponsePackageEmpty, "socket destroy"));
}

asio::error_code AsioPackageSocket::Open(const asio::ip::tcp& protocol)
{
    asio::error_code ec;
    // An already open socket is left as it is, and open_ then becomes true with an empty error.
    if (!stream_.lowest_layer().is_open()) {
        stream_.lowest_layer().open(protocol, ec);
    }
    open_ = !ec;
    return ec;
}

bool AsioPackageSocket::StartReceive()
{
    // A second call while the loop runs does nothing.
    if (receiving_) {
        return true;
    }
    if (!open_) {
        FARROW_LOG(Loge, "start fail, socket not open, please call Connect");
        return false;
    }
    receiving_ = true;
    // dispatch runs ReadHeader inline when already on the io thread; the shared pointer in each
    // handler keeps the socket alive for the whole loop.
    asio::dispatch(io_context_, [self = shared_from_this()] { self->ReadHeader(); });
    return true;
}

void AsioPackageSocket::Close()
{
    if (closed_.exchange(true)) {
        FARROW_LOG(Logi, "already closed");
        return;
    }
    // Runs through the io thread so the close does not race a running handler.
    RunOnIoThread([self = shared_from_this()] { self->DoClose(); });
}

void AsioPackageSocket::DoClose()
{
    asio::error_code ec;
    const auto local = stream_.lowest_layer().local_endpoint(ec);
    asio::error_code remote_ec;
    const auto remote = stream_.lowest_layer().remote_endpoint(remote_ec);
    if (ec || remote_ec) {
        const auto& failed = ec ? ec : remote_ec;
        FARROW_LOG(Logw, "print socket port info fail, ec: {}, msg: {}", failed.value(), failed.message());
    } else {
        FARROW_LOG(Logi, "close socket, local: {}, remote: {}", local.port(), remote.port());
    }
    FARROW_LOG(Logi, "start close");
    // No TLS shutdown: the connection ends at once and pending operations are aborted.
    stream_.lowest_layer().close(ec);
    open_ = false;
    FARROW_LOG(Logi, "end close, {}", ec.message());
}

void AsioPackageSocket::RunOnIoThread(const std::function<void()>& fn)
{
    // Running inline on the io thread avoids waiting on a task the same thread would have to run,
    // and a stopped context would never run a posted one.
    if (io_context_.get_executor().running_in_this_thread() || io_context_.stopped()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::post(io_context_, [fn, done] {
        fn();
        done->set_value();
    });
    // After a timeout the task may still run later; callers hand it shared state, so a late run
    // writes to memory that still exists, while they return what they have.
    if (finished.wait_for(kIoThreadWait) == std::future_status::timeout) {
        FARROW_LOG(Logw, "socket io thread did not answer within {} s", kIoThreadWait.count());
    }
}

void AsioPackageSocket::SetKeepLive(bool on)
{
    FARROW_LOG(Logi, "set keep_alive: {}", on);
    RunOnIoThread([self = shared_from_this(), on] {
        asio::error_code ec;
        self->stream_.lowest_layer().set_option(asio::socket_base::keep_alive(on), ec);
        if (ec) {
            FARROW_LOG(Loge, "set_option keep_alive fail, ec: {}, msg: {}", ec.value(), ec.message());
        }
    });
}

EndpointInfo AsioPackageSocket::Endpoint(bool local)
{
    EndpointInfo info;
    asio::error_code ec;
    const auto endpoint =
        local ? stream_.lowest_layer().local_endpoint(ec) : stream_.lowest_layer().remote_endpoint(ec);
    if (ec) {
        FARROW_LOG(Logw, "print socket port info fail, ec: {}, msg: {}", ec.value(), ec.message());
        return info;
    }
    info.ip = endpoint.address().to_string();
    info.port = endpoint.port();
    return info;
}

EndpointInfo AsioPackageSocket::GetLocalAddr()
{
    auto info = std::make_shared<EndpointInfo>();
    // If the io thread does not answer in time, the default EndpointInfo is returned.
    RunOnIoThread([self = shared_from_this(), info] { *info = self->Endpoint(true); });
    return *info;
}

EndpointInfo AsioPackageSocket::GetRemoteAddr()
{
    auto info = std::make_shared<EndpointInfo>();
    RunOnIoThread([self = shared_from_this(), info] { *info = self->Endpoint(false); });
    return *info;
}

std::shared_ptr<ResponsePackage> AsioPackageSocket::Send(std::shared_ptr<BasePackage> base)
{
    auto result = std::make_shared<ResponsePackage>();
    if (!base) {
        FARROW_LOG(Loge, "send null package");
        result->SetCode(static_cast<int32_t>(ErrorCode::PackageSendFail));
        return result;
    }
    const uint32_t sequence = TakeSequence();
    base->SetSequence(sequence);
    if (!open_) {
        FARROW_LOG(Loge, "send fail, socket not open");
        result->SetCode(static_cast<int32_t>(ErrorCode::SocketNotOpen));
        return result;
    }
    auto waiter = std::make_shared<ResponseWaiter>();
    auto response = waiter->get_future();
    // The completion keeps the waiter, so a late response still has somewhere to go.
    callbacks_->PushCallback(sequence, [waiter](std::shared_ptr<ResponsePackage> package) {
        ReceiveResponse(std::weak_ptr<ResponseWaiter>(waiter), std::move(package));
    });
    // Snapshot of the received count before this request, passed on when the wait times out.
    const auto received_before = callbacks_->Received();
    result->SetCode(Write(base, kSendLimit));
    if (result->GetCode() != 0) {
        return result;
    }
    // The limit can change between calls; each Send reads it once.
    if (response.wait_for(std::chrono::milliseconds(response_limit_ms_.load())) == std::future_status::timeout) {
        CloseIfOnlyStrays(*callbacks_, received_before, sequence);
        result->SetCode(static_cast<int32_t>(ErrorCode::PackageReceiveTimeout));
        return result;
    }
    return response.get();
}

// Serializes the package, queues it through the io thread and waits up to limit for the write's
// completion. A timeout returns PackageSendTimeout but leaves the write queued; its completion
// later sets a promise nobody reads.
int32_t AsioPackageSocket::Write(const std::shared_ptr<BasePackage>& base, std::chrono::milliseconds limit)
{
    auto waiter = std::make_shared<std::promise<int32_t>>();
    auto written = waiter->get_future();
    auto bytes = std::make_shared<std::vector<uint8_t>>(base->Serialize());
    if (!open_) {
        FARROW_LOG(Logw, "socket is closed, cancel send");
        return static_cast<int32_t>(ErrorCode::SocketNotOpen);
    }
    // The bytes live in the PendingWrite until its write completes, since async_write needs the
    // buffer that long.
    PendingWrite write{std::move(bytes), [waiter](const asio::error_code& ec) {
                           if (ec) {
                               FARROW_LOG(Loge, "socket send date fail, ec: {}, msg: {}", ec.value(), ec.message());
                               waiter->set_value(static_cast<int32_t>(ErrorCode::PackageSendFail));
                           } else {
                               waiter->set_value(0);
                           }
                       }};
    asio::post(io_context_,
               [self = shared_from_this(), write = std::move(write)]() mutable { self->QueueWrite(std::move(write)); });
    if (written.wait_for(limit) == std::future_status::timeout) {
        return static_cast<int32_t>(ErrorCode::PackageSendTimeout);
    }
    return written.get();
}

void AsioPackageSocket::SendResponse(std::shared_ptr<ResponsePackage> package)
{
    const auto base = package ? package->ToBasePackage() : nullptr;
    if (!base) {
        FARROW_LOG(Loge, "serialize fail");
        return;
    }
    // Responses get a fresh sequence of their own and are not waited for; errors are only logged.
    base->SetSequence(TakeSequence());
    PendingWrite write{std::make_shared<std::vector<uint8_t>>(base->Serialize()), [](const asio::error_code& ec) {
                           if (ec) {
                               FARROW_LOG(Loge, "send response fail, ec: {}, msg: {}", ec.value(), ec.message());
                           }
                       }};
    asio::dispatch(io_context_, [self = shared_from_this(), write = std::move(write)]() mutable {
        self->QueueWrite(std::move(write));
    });
}

// Only one async_write may run on the stream at a time: a write starts here only when the queue
// was empty, and SendHandler starts the next.
void AsioPackageSocket::QueueWrite(PendingWrite write)
{
    writes_.push_back(std::move(write));
    if (writes_.size() == 1) {
        StartWrite();
    }
}

void AsioPackageSocket::StartWrite()
{
    const auto& bytes = *writes_.front().bytes;
    asio::async_write(stream_, asio::buffer(bytes),
                      [self = shared_from_this()](const asio::error_code& ec, size_t) { self->SendHandler(ec); });
}

void AsioPackageSocket::SendHandler(const asio::error_code& ec)
{
    // The front entry is the one that just finished; it is popped before its completion runs, and
    // a failed write does not stop the ones behind it.
    PendingWrite done = std::move(writes_.front());
    writes_.pop_front();
    done.done(ec);
    if (!writes_.empty()) {
        StartWrite();
    }
}

void AsioPackageSocket::ReadHeader()
{
    // Reads exactly the bytes the frame reader still lacks into its free space; async_read
    // completes only when all have arrived or an error occurs.
    asio::async_read(
        stream_, asio::buffer(reader_.Space(), reader_.Missing()),
        [self = shared_from_this()](const asio::error_code& ec, size_t size) { self->ReceiveHeadHandler(ec, size); });
}

void AsioPackageSocket::ReadBody()
{
    asio::async_read(
        stream_, asio::buffer(reader_.Space(), reader_.Missing()),
        [self = shared_from_this()](const asio::error_code& ec, size_t size) { self->ReceiveDataHandler(ec, size); });
}

// Ends the loop for good: the handler learns the code, the socket closes once, and all pending
// completions get ResponsePackageEmpty with payload.
void AsioPackageSocket::StopReceiving(int32_t handler_code, const std::string& payload)
{
    receiving_ = false;
    if (const auto handler = Handler()) {
        handler->OnReceiveError(handler_code);
    }
    // No response can arrive any more: later requests fail at once instead of waiting.
    if (!closed_.exchange(true)) {
        DoClose();
    }
    callbacks_->RunAllCallback(MakeResponse(ErrorCode::ResponsePackageEmpty, payload));
}

void AsioPackageSocket::ReceiveHeadHandler(const asio::error_code& ec, size_t size)
{
    if (ec) {
        FARROW_LOG(Loge, "receive head fail, ec: {}, message: {}", ec.value(), ec.message());
        // An abort comes from a local close or cancel, so host network info is printed only for
        // other errors.
        if (ec != asio::error::operation_aborted) {
            PrintHostNetworkInfo();
        }
        StopReceiving(ec.value(), fmt::format("recv head ec: {}", ec.value()));
        return;
    }
    if (size != BasePackage::kHeaderSize) {
        FARROW_LOG(Loge, "receive header size error, read size: {}, want size: {}", size, BasePackage::kHeaderSize);
        // A zero-length read rearms the loop; any other short header stops receiving without
        // closing the socket or answering pending requests.
        if (size == 0) {
            FARROW_LOG(Logi, "read size is 0, will reread");
            ReadHeader();
        } else {
            receiving_ = false;
        }
        return;
    }
    // Commit decides from the header: NeedMore reads the body, Frame means the body is empty,
    // TooLarge means the announced length exceeds kMaxPackageBodySize.
    switch (reader_.Commit(size)) {
        case PackageFrameReader::Event::NeedMore: ReadBody(); return;
        case PackageFrameReader::Event::Frame: break;
        case PackageFrameReader::Event::TooLarge: {
            const uint32_t length = reader_.Header().length;
            FARROW_LOG(Loge, "receive head announces {} body bytes, above the limit of {}, close socket", length,
                       kMaxPackageBodySize);
            StopReceiving(static_cast<int32_t>(ErrorCode::ParsePackageFail),
                          fmt::format("recv head length: {}", length));
            return;
        }
    }
    // An empty body: the frame is complete with its header.
    Dispatch(reader_.TakeFrame(), *callbacks_);
    ReadHeader();
}

void AsioPackageSocket::ReceiveDataHandler(const asio::error_code& ec, size_t size)
{
    if (ec) {
        FARROW_LOG(Loge, "receive data fail, ec:{}, message: {}", ec.value(), ec.message());
        StopReceiving(ec.value(), fmt::format("recv data ec: {}", ec.value()));
        return;
    }
    std::shared_ptr<BasePackage> package;
    // A short body still yields a package holding only the header, which is dispatched, and the
    // reader starts afresh for the next frame.
    if (size != reader_.Missing()) {
        FARROW_LOG(Loge, "receive data size error, size: {}, want size: {}", size, reader_.Missing());
        package = std::make_shared<BasePackage>(reader_.Header());
        reader_ = PackageFrameReader();
    } else {
        reader_.Commit(size);
        package = reader_.TakeFrame();
    }
    Dispatch(package, *callbacks_);
    // Each frame rearms the loop with a new header read.
    ReadHeader();
}

}  // namespace dongle
