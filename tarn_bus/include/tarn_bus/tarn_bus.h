// MQTT client of the program: fixed connection profile, enciphered payloads,
// per-topic handlers run on a private event-loop thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Mq {

class TarnBusImpl;

// Results of the client operations.
enum ResultCode : int {
    kSuccess = 0,
    kRepeatSubscribe = 2,
    kLibError = 4,
    kInvalidArgument = 5,
    kOutOfMemory = 6,
};

class TarnBus {
public:
    // Process-wide set-up and release of the MQTT library; Init also picks
    // the transport. Init returns 0, or 4 when the library fails.
    static int Init();
    static void Cleanup();

    TarnBus();
    virtual ~TarnBus();

    TarnBus(const TarnBus&) = delete;
    TarnBus& operator=(const TarnBus&) = delete;

    // Stores the name and registers the retained "offline" will; call it
    // before ConnectAsync. Always 0.
    int SetClientName(std::string name);
    void SetThread(bool threaded);
    bool SetKeepAlive(int seconds);

    int ConnectAsync(std::string host, int port);
    int ReconnectAsync();
    // One pass of the network loop, waiting up to 1000 ms for activity.
    int Loop();
    int End();
    // Why the broker connection last failed to come up or was lost ("Connection
    // refused", "Lookup error."), for people; empty while connected and before
    // the first attempt. From any thread.
    std::string LastConnectionError() const;

    int PublishSignal(std::string topic, std::string payload, int* mid = nullptr);
    int SubscribeSignal(std::string topic, std::function<void(std::string)> handler, int* mid = nullptr);
    int UnsubscribeSignal(std::string topic, int* mid = nullptr);

    // Raised on the thread that is inside Loop.
    virtual void OnConnect() {}
    virtual void OnDisconnect() {}
    virtual void OnSubscribe(int mid) {}
    virtual void OnUnsubscribe(int mid) {}
    virtual void OnPublish(int mid) {}

private:
    std::unique_ptr<TarnBusImpl> impl_;
};

}  // namespace Mq
