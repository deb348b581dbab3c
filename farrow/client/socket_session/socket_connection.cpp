/*
 * Gives a caller one socket connection to a dongle. Impl owns an io_context served by its own
 * thread, and a TcpClient with the SocketSession built on it. Connect replaces both objects on
 * each call and drops them again on failure, so Session() returns null until a connect succeeds.
 * The destructor closes the session before releasing the work guard and joining the thread.
 */
#include "farrow/socket_connection.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

#include "client/socket_session/connect_with_retry.h"
#include "client/socket_session/socket_session.h"
#include "common/network/socket_io_thread.h"
#include "common/network/tcp_client.h"

namespace dongle {

struct SocketConnection::Impl {
    asio::io_context io_context;
    // The guard keeps io_context::run from returning while no socket operation is pending, so the
    // thread survives until the destructor resets it.
    asio::executor_work_guard<asio::io_context::executor_type> work{io_context.get_executor()};
    std::thread io_thread;
    std::shared_ptr<TcpClient> client;
    std::shared_ptr<SocketSession> session;
};

SocketConnection::SocketConnection() : impl_(std::make_unique<Impl>())
{
    impl_->io_thread = StartSocketIoThread(impl_->io_context);
}

SocketConnection::~SocketConnection()
{
    if (impl_->session) {
        impl_->session->Disconnect();
    }
    impl_->session.reset();
    impl_->client.reset();
    // Every socket operation ends once the connection is closed, so the thread runs out of work.
    impl_->work.reset();
    impl_->io_thread.join();
}

bool SocketConnection::Connect(const std::string& ip, uint16_t port, std::chrono::milliseconds total)
{
    // The old session is disconnected first, closing its client before new objects take its place.
    if (impl_->session) {
        impl_->session->Disconnect();
    }
    impl_->client = std::make_shared<TcpClient>(impl_->io_context, CommunicationMode::Socket);
    impl_->session = std::make_shared<SocketSession>(impl_->client);
    const auto deadline = std::chrono::steady_clock::now() + total;
    // The ip doubles as the log id, and with still_wanted empty only the deadline can stop the
    // retries.
    if (!ConnectWithRetry(*impl_->client, ip, port, deadline, ip, nullptr)) {
        impl_->session.reset();
        impl_->client.reset();
        return false;
    }
    return true;
}

std::shared_ptr<ISession> SocketConnection::Session() const
{
    return impl_->session;
}

}  // namespace dongle
