// A TarnBus with a network thread of its own, as the program's CommHandler
// has, plus waits on its connection notifications for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tarn_bus/tarn_bus.h"

namespace testsupport {

class LoopedClient : public Mq::TarnBus {
public:
    explicit LoopedClient(const std::string& name = "");
    // Stops the network thread; sends DISCONNECT only if End was called.
    ~LoopedClient() override;

    // Connects and starts the network thread, which reconnects on failure.
    int Start(const std::string& host, int port);
    // Waits until `count` connection acknowledgements have arrived in total.
    bool WaitConnects(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitDisconnects(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void StopLoop();

    void OnConnect() override;
    void OnDisconnect() override;

private:
    bool WaitCount(const int& counter, int count, std::chrono::milliseconds timeout);

    std::mutex mutex_;
    std::condition_variable changed_;
    int connects_ = 0;
    int disconnects_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testsupport
