// The monitor thread and its life cycle; what the thread waits on comes from
// the platform's UsbEventSource.
#include "farrow/usb_event_monitor.h"

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "client/usb_event_monitor/usb_event_source.h"
#include "common/farrow_log.h"

namespace dongle {

class UsbEventMonitor::UsbEventMonitorImpl {
public:
    ~UsbEventMonitorImpl() { Stop(); }

    void SetCallback(const Callback& callback) { callback_ = callback; }
    void SetReportPresent(bool on) { report_present_ = on; }
    void Start();
    void Stop();

private:
    void Run(std::promise<void>& opened);
    // What the callback gets when present devices are reported: an arrival already
    // reported as present (it came between the listing and the loop) is left out.
    void Deliver(const std::string& text);

    std::thread thread_;
    std::unique_ptr<UsbEventSource> source_;
    Callback callback_;
    bool report_present_ = false;
    std::atomic_bool running_{false};
    // Ids reported as present and not removed since; only the monitor thread uses it.
    std::set<std::string> present_;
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
    const Callback deliver = [this](const std::string& text) { Deliver(text); };
    const bool listening = source_->Open(report_present_ ? deliver : callback_);
    FARROW_LOG(Logi, "create dongle usb event monitor");
    if (!listening) {
        FARROW_LOG(Loge, "create event window fail");
    }
    opened.set_value();
    FARROW_LOG(Logi, "event monitor running...");
    if (listening) {
        present_.clear();
        if (report_present_) {
            source_->ReportPresent(deliver);
        }
        source_->Loop();
    }
    FARROW_LOG(Logi, "event monitor stop");
}

void UsbEventMonitor::UsbEventMonitorImpl::Deliver(const std::string& text)
{
    static const std::string kPresent = "present";
    static const std::string kAdd = "add";
    static const std::string kRemove = "remove";
    if (text.rfind(kPresent, 0) == 0) {
        present_.insert(text.substr(kPresent.size()));
    } else if (text.rfind(kAdd, 0) == 0) {
        if (present_.erase(text.substr(kAdd.size())) != 0) {
            FARROW_LOG(Logt, "already reported as present: {}", text);
            return;
        }
    } else if (text.rfind(kRemove, 0) == 0) {
        present_.erase(text.substr(kRemove.size()));
    }
    if (callback_) {
        callback_(text);
    }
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

void UsbEventMonitor::SetReportPresent(bool on)
{
    impl_->SetReportPresent(on);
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
