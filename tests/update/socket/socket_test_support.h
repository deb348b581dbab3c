// Shared pieces of the socket tests: an I/O thread, a virtual dongle with only its
// package server, and a connected TcpClient.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/network/tcp_client.h"
#include "virtual_dongle_child.h"

namespace farrow_test {

// Runs an I/O context on its own thread for the sockets of one test.
class IoThread {
public:
    IoThread();
    ~IoThread();
    asio::io_context& Context() { return io_context_; }

private:
    asio::io_context io_context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// The address of test case n: every case has its own, so cases can run in parallel.
std::string CaseAddress(int n);

// Records of the dongle's package.log as JSON objects.
std::vector<nlohmann::json> PackageRecords(const testsupport::VirtualDongleChild& dongle);
// Shell commands the dongle ran for the package server, in order.
std::vector<std::string> PackageCommands(const testsupport::VirtualDongleChild& dongle);

// Polls until pred holds or the limit passes (generous: the machine may be loaded).
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace farrow_test
