// Private implementation of Mq::TarnBus on libmosquitto.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "event_loop.h"
#include "tarn_bus/payload_cipher.h"

struct mosquitto;
struct mosquitto_message;

namespace Mq {

class TarnBus;

class TarnBusImpl {
public:
    explicit TarnBusImpl(TarnBus* owner);
    // Shuts down first if that has not happened yet.
    ~TarnBusImpl();

    // Ends the subscription checks and the event loop; a handler still
    // running finishes first and may use this object until it returns.
    // Runs once; later calls do nothing.
    void Shutdown();

    TarnBusImpl(const TarnBusImpl&) = delete;
    TarnBusImpl& operator=(const TarnBusImpl&) = delete;

    int SetClientName(std::string name);
    void SetThread(bool threaded);
    bool SetKeepAlive(int seconds);
    int ConnectAsync(std::string host, int port);
    int ReconnectAsync();
    int Loop();
    int End();
    std::string LastConnectionError() const;
    int PublishSignal(std::string topic, std::string payload, int* mid);
    int SubscribeSignal(std::string topic, std::function<void(std::string)> handler, int* mid);
    int UnsubscribeSignal(std::string topic, int* mid);

private:
    struct Subscription {
        std::function<void(std::string)> handler;
        int mid = 0;
        bool acknowledged = false;
    };

    // libmosquitto callbacks; they run on the thread inside Loop.
    static void ConnectCallback(mosquitto* mosq, void* self, int rc);
    static void DisconnectCallback(mosquitto* mosq, void* self, int rc);
    static void SubscribeCallback(mosquitto* mosq, void* self, int mid, int qos_count, const int* granted_qos);
    static void UnsubscribeCallback(mosquitto* mosq, void* self, int mid);
    static void PublishCallback(mosquitto* mosq, void* self, int mid);
    static void MessageCallback(mosquitto* mosq, void* self, const mosquitto_message* message);

    void OnConnect();
    void OnDisconnect();
    void OnSubscribe(int mid);
    void OnUnsubscribe(int mid);
    void OnMessage(const mosquitto_message* message);

    // Keeps the library's words for a failed connect, reconnect or loop pass.
    void NoteConnectionError(int rc);

    void StartSubscriptionCheck(const std::string& topic);
    void CheckSubscription(const std::string& topic);
    void Dispatch(const std::string& topic, const std::string& payload);
    std::string StatusTopic() const;

    TarnBus* owner_;
    mosquitto* mosq_ = nullptr;
    std::string client_name_;
    std::map<std::string, Subscription> subscriptions_;
    std::mutex subscriptions_mutex_;
    // Shared with the subscription-check threads so a late Post never
    // touches a destroyed loop.
    std::shared_ptr<EventLoop> event_loop_;
    int keep_alive_ = 60;
    std::atomic<int> waiting_checks_{0};
    PayloadCipher cipher_;
    std::mutex subscribe_mutex_;
    // Shared with the subscription-check threads, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    bool shut_down_ = false;
    mutable std::mutex connection_error_mutex_;
    std::string connection_error_;
};

}  // namespace Mq
