/*
 * Runs a TarnBus on its own network thread and counts connect and disconnect notifications so that
 * tests can block on them. Start launches the thread. StopLoop ends it and is also run by the
 * destructor, so the thread is gone before the base bus is destroyed. The counters only rise, so
 * each wait is on a running total.
 */
#include "support/looped_client.h"

namespace testsupport {

LoopedClient::LoopedClient(const std::string& name)
{
    SetClientName(name);
    SetThread(true);
    SetKeepAlive(3);
}

LoopedClient::~LoopedClient()
{
    StopLoop();
}

int LoopedClient::Start(const std::string& host, int port)
{
    const int rc = ConnectAsync(host, port);
    // The thread starts even when ConnectAsync failed. A failing Loop then drives ReconnectAsync
    // every 50 ms until stop_ is set.
    thread_ = std::thread([this] {
        while (!stop_) {
            if (Loop() != 0 && !stop_) {
                // Unlike the program's loop, pause a little so a dead broker
                // does not spin the test machine.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ReconnectAsync();
            }
        }
    });
    return rc;
}

void LoopedClient::StopLoop()
{
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool LoopedClient::WaitConnects(int count, std::chrono::milliseconds timeout)
{
    return WaitCount(connects_, count, timeout);
}

bool LoopedClient::WaitDisconnects(int count, std::chrono::milliseconds timeout)
{
    return WaitCount(disconnects_, count, timeout);
}

bool LoopedClient::WaitCount(const int& counter, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // counter is a reference read under mutex_, so the predicate sees each increment made in
    // OnConnect or OnDisconnect.
    return changed_.wait_for(lock, timeout, [&] { return counter >= count; });
}

void LoopedClient::OnConnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++connects_;
    changed_.notify_all();
}

void LoopedClient::OnDisconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++disconnects_;
    changed_.notify_all();
}

}  // namespace testsupport
