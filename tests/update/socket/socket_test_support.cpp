/*
 * Helpers for the socket tests: a background thread that runs an asio context, a loopback address
 * per case, readers that parse the virtual dongle's JSON log lines, and a polling wait.
 */
#include "socket_test_support.h"

namespace farrow_test {

// The work guard is built before the thread starts, so run() finds outstanding work and does not
// return at once on an idle context.
IoThread::IoThread() : work_(io_context_.get_executor()), thread_([this] { io_context_.run(); }) {}

IoThread::~IoThread()
{
    work_.reset();
    // A test that failed half-way may leave an operation pending; do not wait for it.
    io_context_.stop();
    thread_.join();
}

std::string CaseAddress(int n)
{
    return "127.0.14." + std::to_string(n);
}

std::vector<nlohmann::json> PackageRecords(const testsupport::VirtualDongleChild& dongle)
{
    std::vector<nlohmann::json> records;
    for (const auto& line : dongle.RecordLines("package.log")) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

std::vector<std::string> PackageCommands(const testsupport::VirtualDongleChild& dongle)
{
    std::vector<std::string> commands;
    for (const auto& line : dongle.RecordLines("commands.log")) {
        const auto record = nlohmann::json::parse(line);
        if (record.value("source", "") == "package") {
            commands.push_back(record.at("cmd").get<std::string>());
        }
    }
    return commands;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The predicate is checked before the deadline, so even a zero limit evaluates it once; after
    // that it is polled every 20 ms.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace farrow_test
