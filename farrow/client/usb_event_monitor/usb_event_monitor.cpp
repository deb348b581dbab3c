// The monitor thread and its life cycle; what the thread waits on comes from
// the platform's UsbEventSource.
#include "farrow/usb_event_monitor.h"

#include <atomic>
#include <future>
#include <thread>

#include "client/usb_event_monitor/usb_event_source.h"
#include "common/farrow_log.h"

namespace dongle {

class UsbEventMonitor::UsbEventMonitorImpl {
public:
    ~UsbEventMonitorImpl() { Stop(); }

    void SetCallback(const Callback& callback) { callback_ = callback; }
    void Start();
    void Stop();

private:
    void Run(std::promise<void>& opened);

    std::thread thread_;
    std::unique_ptr<UsbEventSource> source_;
    Callback callback_;
    std::atomic_bool running_{false};
};

void UsbEventMonitor::UsbEventMonitorImpl::Start()
{
    if (running_) {
        FARROW_LOG(Logi, "alrady running ... ");
        return;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    running_ = true;
    source_ = CreateUsbEventSource();
    // Returning only once the source listens means no notification after
    // Start is lost, and Stop always finds something to wake.
    std::promise<void> opened;
    std::future<void> ready = opened.get_future();
    thread_ = std::thread([this, &opened] { Run(opened); });
    ready.wait();
}

void UsbEventMonitor::UsbEventMonitorImpl::Run(std::promise<void>& opened)
{
    const bool listening = source_->Open(callback_);
    FARROW_LOG(Logi, "create dongle usb event monitor");
    if (!listening) {
        FARROW_LOG(Loge, "create event window fail");
    }
    opened.set_value();
    FARROW_LOG(Logi, "event monitor running...");
    if (listening) {
        source_->Loop();
    }
    FARROW_LOG(Logi, "event monitor stop");
}

void UsbEventMonitor::UsbEventMonitorImpl::Stop()
{
    if (source_) {
        source_->Wake();
    }
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
    source_.reset();
}

UsbEventMonitor::UsbEventMonitor() : impl_(std::make_unique<UsbEventMonitorImpl>())
{
    FARROW_LOG(Logi, "UsbEventMonitor create!");
}

UsbEventMonitor::~UsbEventMonitor()
{
    impl_->Stop();
    impl_->SetCallback(nullptr);
    FARROW_LOG(Logi, "UsbEventMonitor destory!");
}

void UsbEventMonitor::SetCallback(const Callback& callback)
{
    impl_->SetCallback(callback);
}

void UsbEventMonitor::Start()
{
    impl_->Start();
}

void UsbEventMonitor::Stop()
{
    impl_->Stop();
}

}  // namespace dongle
