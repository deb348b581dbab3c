/*
 * Public facade whose instance methods all forward to the TarnBusImpl built in the constructor.
 * Init and Cleanup are process-wide: they set up and tear down the transport and the MQTT library
 * for every instance at once.
 */
#include "tarn_bus/tarn_bus.h"

#include "log.h"
#include "tarn_bus_impl.h"
#include "transport.h"

namespace Mq {

int TarnBus::Init()
{
    const int rc = Transport::Init();
    if (rc != 0) {
        TARN_LOG(Loge, "tarnbus lib error code: {}", rc);
        // Any nonzero transport result becomes kLibError; the library's own code only reaches the
        // log.
        return kLibError;
    }
    return kSuccess;
}

void TarnBus::Cleanup()
{
    Transport::Cleanup();
}

TarnBus::TarnBus() : impl_(std::make_unique<TarnBusImpl>(this))
{
    TARN_LOG(Logd, "TarnBus create!");
}

TarnBus::~TarnBus()
{
    // While a handler finishes, the implementation must still be reachable
    // through this object: stop it before letting it go.
    impl_->Shutdown();
    // Reset explicitly, so the implementation is destroyed before the log line and before any
    // other member of this object.
    impl_.reset();
    TARN_LOG(Logd, "TarnBus destory!");
}

int TarnBus::SetClientName(std::string name)
{
    return impl_->SetClientName(std::move(name));
}

void TarnBus::SetThread(bool threaded)
{
    impl_->SetThread(threaded);
}

bool TarnBus::SetKeepAlive(int seconds)
{
    return impl_->SetKeepAlive(seconds);
}

int TarnBus::ConnectAsync(std::string host, int port)
{
    return impl_->ConnectAsync(std::move(host), port);
}

int TarnBus::ReconnectAsync()
{
    return impl_->ReconnectAsync();
}

int TarnBus::Loop()
{
    return impl_->Loop();
}

int TarnBus::End()
{
    return impl_->End();
}

std::string TarnBus::LastConnectionError() const
{
    return impl_->LastConnectionError();
}

int TarnBus::PublishSignal(std::string topic, std::string payload, int* mid)
{
    return impl_->PublishSignal(std::move(topic), std::move(payload), mid);
}

int TarnBus::SubscribeSignal(std::string topic, std::function<void(std::string)> handler, int* mid)
{
    return impl_->SubscribeSignal(std::move(topic), std::move(handler), mid);
}

int TarnBus::UnsubscribeSignal(std::string topic, int* mid)
{
    return impl_->UnsubscribeSignal(std::move(topic), mid);
}

}  // namespace Mq
