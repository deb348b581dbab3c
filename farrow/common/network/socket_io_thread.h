// The "dongleTcp" thread: it runs the I/O context of the host-stack package sockets
// until the context runs out of work.
#pragma once

#include <asio/io_context.hpp>

#include <thread>

namespace dongle {

std::thread StartSocketIoThread(asio::io_context& io_context);

}  // namespace dongle
