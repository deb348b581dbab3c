/*
 * Connects to a dongle over TCP, running every socket operation on one io_context. The constructor
 * starts that context's thread and the destructor joins it, and the work guard keeps the thread
 * alive while no operation is queued. Each Open builds a fresh TcpClient and SocketSession,
 * disconnecting any earlier session first. A failed Open drops both again, so Session returns an
 * empty pointer until a later Open succeeds.
 */
#include "farrow/socket_dongle_link.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "client/socket_session/connect_with_retry.h"
#include "client/socket_session/socket_session.h"
#include "common/network/socket_io_thread.h"
#include "common/network/tcp_client.h"
#include "farrow/error_code.h"

namespace dongle {

struct SocketDongleLink::Impl {
    std::string ip;
    uint16_t port = kDonglePackagePort;
    asio::io_context io_context;
    asio::executor_work_guard<asio::io_context::executor_type> work{io_context.get_executor()};
    std::thread io_thread;
    std::shared_ptr<TcpClient> client;
    std::shared_ptr<SocketSession> session;
};

SocketDongleLink::SocketDongleLink(std::string ip, uint16_t port) : impl_(std::make_unique<Impl>())
{
    impl_->ip = std::move(ip);
    impl_->port = port;
    impl_->io_thread = StartSocketIoThread(impl_->io_context);
}

SocketDongleLink::~SocketDongleLink()
{
    // The session is disconnected and both pointers are released before the guard is reset, so the
    // join below does not wait on a live connection.
    if (impl_->session) {
        impl_->session->Disconnect();
    }
    impl_->session.reset();
    impl_->client.reset();
    // Every socket operation ends once the connection is closed, so the thread runs out of work.
    impl_->work.reset();
    impl_->io_thread.join();
}

Error SocketDongleLink::Open(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting)
{
    if (impl_->session) {
        impl_->session->Disconnect();
    }
    impl_->client = std::make_shared<TcpClient>(impl_->io_context, CommunicationMode::Socket);
    impl_->session = std::make_shared<SocketSession>(impl_->client);
    // The deadline is fixed once here, so all connection retries together share the single limit
    // instead of each getting its own.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!ConnectWithRetry(*impl_->client, impl_->ip, impl_->port, deadline, impl_->ip, keep_waiting)) {
        impl_->session.reset();
        impl_->client.reset();
        // The limit is rounded up to whole seconds for the message, e.g. 2500 ms shows as 3 s.
        return Error(ErrorCode::ConnectTimeout, fmt::format("{}: no TLS connection to {}:{} within {} s",
                                                            Error(ErrorCode::ConnectTimeout).GetMessage(), impl_->ip,
                                                            impl_->port, (limit.count() + 999) / 1000));
    }
    return Error();
}

std::shared_ptr<ISession> SocketDongleLink::Session() const
{
    return impl_->session;
}

std::string SocketDongleLink::LastFailure() const
{
    // There is no session before the first Open or after a failed one, so the result is empty
    // then; otherwise it is the session's last query error with its code, or empty when that holds
    // no error.
    if (!impl_->session) {
        return std::string();
    }
    const Error failure = impl_->session->LastQueryError();
    return failure.IsError() ? fmt::format("{} (code {})", failure.GetMessage(), failure.GetCode()) : std::string();
}

}  // namespace dongle
