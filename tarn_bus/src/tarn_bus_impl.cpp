/*
 * Wraps a libmosquitto client. The constructor configures MQTT 5, the callbacks, the credentials
 * and the transport, then starts an event loop. Incoming payloads are decrypted on the library
 * thread, and the loop hands them to per-topic handlers. Outgoing payloads, including the retained
 * online status and the offline will on a topic built from the client name, are encrypted with
 * PayloadCipher. Each subscribe starts a detached thread that, after about one second, posts a
 * check to the loop; the check resubscribes if no SUBACK marked the entry acknowledged.
 * waiting_checks_ and the shared stop flag let Shutdown wait for every pending check before
 * stopping the loop.
 */
#include "tarn_bus_impl.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "log.h"
#include "tarn_bus/tarn_bus.h"
#include "transport.h"

namespace Mq {
namespace {

constexpr const char* kVersion = "T.0.7.9.0";
constexpr const char* kUserName = "root";
constexpr const char* kPassword = "lumenhollowcrest";
constexpr int kQos = 2;
constexpr const char* kStatusTopicPrefix = "org/tarn_bus/status/";
constexpr const char* kOnlinePayload = R"({"eventType":"status","eventContext":"online"})";
constexpr const char* kOfflinePayload = R"({"eventType":"status","eventContext":"offline"})";
constexpr int kCheckSleeps = 10;
constexpr std::chrono::milliseconds kCheckSleep{100};
constexpr int kLoopTimeoutMs = 1000;
// libmosquitto 2 refuses keep-alives between 1 and 4 seconds.
constexpr int kMinKeepAlive = 5;

int LibraryKeepAlive(int seconds)
{
    // For example 3 becomes 5 and 60 stays 60; zero and negative values pass through unchanged.
    return (seconds > 0 && seconds < kMinKeepAlive) ? kMinKeepAlive : seconds;
}

// The library's result mapped per operation; see ResultCode.
int MapConnectError(int rc)
{
    return rc == MOSQ_ERR_INVAL ? kInvalidArgument : kLibError;
}

int MapLoopError(int rc)
{
    return rc == MOSQ_ERR_NOMEM ? kOutOfMemory : kLibError;
}

int MapMessageError(int rc)
{
    switch (rc) {
        case MOSQ_ERR_NOMEM: return kOutOfMemory;
        case MOSQ_ERR_INVAL: return kInvalidArgument;
        default: return kLibError;
    }
}

}  // namespace

TarnBusImpl::TarnBusImpl(TarnBus* owner) : owner_(owner), event_loop_(std::make_shared<EventLoop>())
{
    TARN_LOG(Logd, "TarnBusImpl create!");
    // No client identifier: the broker assigns one; clean start.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (mosq_ == nullptr) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", MOSQ_ERR_NOMEM);
    } else {
        int version = MQTT_PROTOCOL_V5;
        mosquitto_opts_set(mosq_, MOSQ_OPT_PROTOCOL_VERSION, &version);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        // Requests and replies are small; without no-delay Nagle holds the
        // QoS 2 handshake packets back by tens of milliseconds.
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(mosq_, &TarnBusImpl::ConnectCallback);
        mosquitto_disconnect_callback_set(mosq_, &TarnBusImpl::DisconnectCallback);
        mosquitto_subscribe_callback_set(mosq_, &TarnBusImpl::SubscribeCallback);
        mosquitto_unsubscribe_callback_set(mosq_, &TarnBusImpl::UnsubscribeCallback);
        mosquitto_publish_callback_set(mosq_, &TarnBusImpl::PublishCallback);
        mosquitto_message_callback_set(mosq_, &TarnBusImpl::MessageCallback);
        // Failures here and in Attach are only logged, since a constructor cannot return them.
        int rc = mosquitto_username_pw_set(mosq_, kUserName, kPassword);
        if (rc != MOSQ_ERR_SUCCESS) {
            TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        }
        // Runs after mosquitto_new and before any ConnectAsync, so the first connection already
        // goes through the chosen transport.
        rc = Transport::Attach(mosq_);
        if (rc != MOSQ_ERR_SUCCESS) {
            TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        }
    }
    // The loop must be running before a message or subscription check can post to it.
    event_loop_->Start();
    TARN_LOG(Logi, "Instance create succuss: {}", kVersion);
}

TarnBusImpl::~TarnBusImpl()
{
    Shutdown();
    if (mosq_ != nullptr) {
        // No DISCONNECT here: the owner calls End first when it wants one.
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    TARN_LOG(Logi, "Instance destroy succuss");
    TARN_LOG(Logd, "TarnBusImpl destory!");
}

void TarnBusImpl::Shutdown()
{
    // shut_down_ turns later calls, such as the destructor's after the owner's, into no-ops.
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    *stop_ = true;
    // Each pending check sees the stop flag within 100 ms and posts its task,
    // which runs on the loop and counts itself out. A check started after
    // this (by a handler still running) finds the loop stopped.
    while (waiting_checks_.load() > 0) {
        // Polls every 10 ms. Each check notices the stop flag within about 100 ms and posts its
        // task.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop stops only once the counter reaches zero, that is after every posted check has run.
    event_loop_->Stop();
}

int TarnBusImpl::SetClientName(std::string name)
{
    client_name_ = std::move(name);
    // An empty name sets no will and still returns 0.
    if (client_name_.empty()) {
        return 0;
    }
    TARN_LOG(Logi, "Current client: {}", client_name_);
    const std::string topic = StatusTopic();
    const std::string payload = cipher_.Encrypt(kOfflinePayload);
    // A retained QoS 2 will, so the broker stores the offline status for this client when the
    // connection drops without a clean DISCONNECT.
    const int rc = mosquitto_will_set_v5(mosq_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos,
                                         true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
    }
    return 0;
}

void TarnBusImpl::SetThread(bool threaded)
{
    TARN_LOG(Logi, "Enable thread setting");
    const int rc = mosquitto_threaded_set(mosq_, threaded);
    if (rc != MOSQ_ERR_SUCCESS) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
    }
}

bool TarnBusImpl::SetKeepAlive(int seconds)
{
    // Only zero is refused. The stored value applies at the next ConnectAsync, after
    // LibraryKeepAlive.
    if (seconds == 0) {
        TARN_LOG(Logw, "SetKeepAlive fail: {}", seconds);
        return false;
    }
    keep_alive_ = seconds;
    return true;
}

int TarnBusImpl::ConnectAsync(std::string host, int port)
{
    // Asynchronous: success means the connect was started, and OnConnect reports when it
    // completes.
    const int rc = mosquitto_connect_async(mosq_, host.c_str(), port, LibraryKeepAlive(keep_alive_));
    if (rc != MOSQ_ERR_SUCCESS) {
        NoteConnectionError(rc);
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        return MapConnectError(rc);
    }
    return kSuccess;
}

int TarnBusImpl::ReconnectAsync()
{
    const int rc = mosquitto_reconnect_async(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) {
        NoteConnectionError(rc);
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        return MapLoopError(rc);
    }
    return kSuccess;
}

int TarnBusImpl::Loop()
{
    // One pass with a 1000 ms timeout; the caller drives the connection by calling Loop
    // repeatedly.
    const int rc = mosquitto_loop(mosq_, kLoopTimeoutMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        NoteConnectionError(rc);
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        return MapLoopError(rc);
    }
    return kSuccess;
}

int TarnBusImpl::End()
{
    const int rc = mosquitto_disconnect_v5(mosq_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        // Once for the disconnect, once for End's own result.
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        return kLibError;
    }
    return kSuccess;
}

std::string TarnBusImpl::LastConnectionError() const
{
    std::lock_guard<std::mutex> lock(connection_error_mutex_);
    return connection_error_;
}

void TarnBusImpl::NoteConnectionError(int rc)
{
    // errno first: anything called after the library may change it.
    const int err = errno;
    // A pass without a connection says nothing new; the failure that left
    // the client without one is the cause.
    if (rc == MOSQ_ERR_NO_CONN) {
        return;
    }
    // MOSQ_ERR_ERRNO carries its cause in errno, so its text comes from the saved value; every
    // other code uses the library's text.
    std::string text = rc == MOSQ_ERR_ERRNO ? std::error_code(err, std::generic_category()).message()
                                            : std::string(mosquitto_strerror(rc));
    std::lock_guard<std::mutex> lock(connection_error_mutex_);
    connection_error_ = std::move(text);
}

int TarnBusImpl::PublishSignal(std::string topic, std::string payload, int* mid)
{
    const std::string cipher_text = cipher_.Encrypt(payload);
    const int rc = mosquitto_publish_v5(mosq_, mid, topic.c_str(), static_cast<int>(cipher_text.size()),
                                        cipher_text.data(), kQos, false, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        return MapMessageError(rc);
    }
    return kSuccess;
}

int TarnBusImpl::SubscribeSignal(std::string topic, std::function<void(std::string)> handler, int* mid)
{
    // The table lock stays held through the library call, so two concurrent subscribes to one
    // topic cannot both pass the duplicate check.
    std::lock_guard<std::mutex> table_lock(subscriptions_mutex_);
    if (subscriptions_.count(topic) != 0) {
        TARN_LOG(Loge, "Repeat subscribe signal: {}", topic);
        return kRepeatSubscribe;
    }
    TARN_LOG(Logi, "subscribe signal: {}", topic);
    int request_mid = 0;
    int rc = MOSQ_ERR_SUCCESS;
    {
        // subscribe_mutex_ orders these library calls with unsubscribes and with the retries in
        // CheckSubscription.
        std::lock_guard<std::mutex> subscribe_lock(subscribe_mutex_);
        rc = mosquitto_subscribe_v5(mosq_, &request_mid, topic.c_str(), kQos, 0, nullptr);
        // The check starts even if the call fails. A failed topic never enters the table, so its
        // check finds nothing and only counts itself out.
        StartSubscriptionCheck(topic);
    }
    if (mid != nullptr) {
        *mid = request_mid;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        return MapMessageError(rc);
    }
    // The request's mid is stored so that OnSubscribe can mark this entry when a SUBACK with that
    // mid arrives.
    subscriptions_[topic] = Subscription{std::move(handler), request_mid, false};
    return kSuccess;
}

int TarnBusImpl::UnsubscribeSignal(std::string topic, int* mid)
{
    int rc = MOSQ_ERR_SUCCESS;
    {
        std::lock_guard<std::mutex> table_lock(subscriptions_mutex_);
        // The entry is erased before the library call, so Dispatch drops messages for the topic
        // even if the unsubscribe fails.
        subscriptions_.erase(topic);
        TARN_LOG(Logi, "unsubscribe signal: {}", topic);
        std::lock_guard<std::mutex> subscribe_lock(subscribe_mutex_);
        rc = mosquitto_unsubscribe_v5(mosq_, mid, topic.c_str(), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        return MapMessageError(rc);
    }
    return kSuccess;
}

void TarnBusImpl::StartSubscriptionCheck(const std::string& topic)
{
    // Counted before the thread exists, so the destructor cannot miss it.
    ++waiting_checks_;
    // The thread holds only shared state: it may still run when this object
    // is gone. The task it posts runs on the loop, which stops first.
    std::shared_ptr<EventLoop> loop = event_loop_;
    std::shared_ptr<std::atomic<bool>> stop = stop_;
    // kCheckSleeps times kCheckSleep is 10 × 100 ms, about one second, unless the stop flag cuts
    // the wait short. this is used only inside the posted task.
    std::thread([this, loop, stop, topic] {
        for (int i = 0; i < kCheckSleeps && !stop->load(); ++i) {
            std::this_thread::sleep_for(kCheckSleep);
        }
        loop->Post([this, topic] { CheckSubscription(topic); });
    }).detach();
}

void TarnBusImpl::CheckSubscription(const std::string& topic)
{
    {
        std::lock_guard<std::mutex> table_lock(subscriptions_mutex_);
        auto it = subscriptions_.find(topic);
        if (it != subscriptions_.end()) {
            if (it->second.acknowledged) {
                TARN_LOG(Logi, "Subscription {} already success!", topic);
            } else {
                TARN_LOG(Logi, "Subscription {} failure detected, retry...", topic);
                std::lock_guard<std::mutex> subscribe_lock(subscribe_mutex_);
                // A single retry; no further check is scheduled after it.
                mosquitto_subscribe_v5(mosq_, nullptr, topic.c_str(), kQos, 0, nullptr);
            }
        }
    }
    // Decremented only after the table lock is released, so Shutdown cannot stop the loop while
    // this task still uses the table.
    --waiting_checks_;
}

void TarnBusImpl::Dispatch(const std::string& topic, const std::string& payload)
{
    // The handler is copied under the lock and called outside it, so a handler can subscribe or
    // unsubscribe without blocking on subscriptions_mutex_.
    std::function<void(std::string)> handler;
    {
        std::lock_guard<std::mutex> table_lock(subscriptions_mutex_);
        // Exact topic text only: wildcard subscriptions never match here.
        auto it = subscriptions_.find(topic);
        if (it == subscriptions_.end()) {
            return;
        }
        handler = it->second.handler;
    }
    if (!handler) {
        return;
    }
    // Exceptions from the handler are logged and kept from leaving Dispatch.
    try {
        handler(payload);
    } catch (const std::exception& e) {
        TARN_LOG(Loge, "signal handler catch: {}, ec: {}", topic, e.what());
    } catch (...) {
        TARN_LOG(Loge, "signal handler catch: {}", topic);
    }
}

std::string TarnBusImpl::StatusTopic() const
{
    return kStatusTopicPrefix + client_name_;
}

void TarnBusImpl::OnConnect()
{
    TARN_LOG(Logi, "Client {}: connected", client_name_);
    {
        std::lock_guard<std::mutex> lock(connection_error_mutex_);
        // A successful connect clears the stored text, so LastConnectionError reports only
        // failures since then.
        connection_error_.clear();
    }
    owner_->OnConnect();
    if (client_name_.empty()) {
        return;
    }
    const std::string topic = StatusTopic();
    const std::string payload = cipher_.Encrypt(kOnlinePayload);
    // Same topic, QoS and retain flag as the will, so it replaces the broker's retained offline
    // status.
    const int rc = mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                        kQos, true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
    }
}

void TarnBusImpl::OnDisconnect()
{
    owner_->OnDisconnect();
    TARN_LOG(Logw, "Client {}: disconnect", client_name_);
    // Handlers do not survive a connection: the owner subscribes again.
    std::lock_guard<std::mutex> table_lock(subscriptions_mutex_);
    // Clearing the table also clears the acknowledged flags, so pending checks for these topics
    // find nothing to retry.
    subscriptions_.clear();
}

void TarnBusImpl::OnSubscribe(int mid)
{
    TARN_LOG(Logi, "Subscribe signal successful: {}", mid);
    {
        std::lock_guard<std::mutex> table_lock(subscriptions_mutex_);
        // Every entry whose stored mid equals the acknowledged one is marked.
        for (auto& entry : subscriptions_) {
            if (entry.second.mid == mid) {
                entry.second.acknowledged = true;
            }
        }
    }
    owner_->OnSubscribe(mid);
}

void TarnBusImpl::OnUnsubscribe(int mid)
{
    TARN_LOG(Logi, "Unsubscribe signal successful: ");
    owner_->OnUnsubscribe(mid);
}

void TarnBusImpl::OnMessage(const mosquitto_message* message)
{
    // Missing or empty payloads are dropped before decryption.
    if (message == nullptr || message->payload == nullptr || message->payloadlen <= 0) {
        return;
    }
    std::string topic = message->topic != nullptr ? message->topic : "";
    // The library terminates every payload with a zero byte.
    std::string payload = cipher_.Decrypt(static_cast<const char*>(message->payload));
    // Decryption runs on the library thread. Dispatch and the user handler run on the event loop,
    // so a slow handler does not hold up Loop.
    event_loop_->Post([this, topic = std::move(topic), payload = std::move(payload)] { Dispatch(topic, payload); });
}

void TarnBusImpl::ConnectCallback(mosquitto*, void* self, int)
{
    static_cast<TarnBusImpl*>(self)->OnConnect();
}

void TarnBusImpl::DisconnectCallback(mosquitto*, void* self, int)
{
    static_cast<TarnBusImpl*>(self)->OnDisconnect();
}

void TarnBusImpl::SubscribeCallback(mosquitto*, void* self, int mid, int, const int*)
{
    static_cast<TarnBusImpl*>(self)->OnSubscribe(mid);
}

void TarnBusImpl::UnsubscribeCallback(mosquitto*, void* self, int mid)
{
    static_cast<TarnBusImpl*>(self)->OnUnsubscribe(mid);
}

void TarnBusImpl::PublishCallback(mosquitto*, void* self, int mid)
{
    static_cast<TarnBusImpl*>(self)->owner_->OnPublish(mid);
}

void TarnBusImpl::MessageCallback(mosquitto*, void* self, const mosquitto_message* message)
{
    static_cast<TarnBusImpl*>(self)->OnMessage(message);
}

}  // namespace Mq
