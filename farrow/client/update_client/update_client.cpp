#include "client/update_client/update_client.h"

#include <fmt/format.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "client/customer_filter/customer_filter.h"
#include "client/dongle_info/dongle_manager.h"
#include "client/dongle_type_manager/dongle_type_manager.h"
#include "client/hid_session/hid_session.h"
#include "client/socket_session/connect_with_retry.h"
#include "client/socket_session/socket_session.h"
#include "common/co_hid/lwip_manager.h"
#include "common/dongle/usb_notifier.h"
#include "common/farrow_log.h"
#include "common/hid/hid_client.h"
#include "common/hid/local_data_proxy/local_data_proxy.h"
#include "common/network/link_interface.h"
#include "common/network/socket_io_thread.h"
#include "common/network/tcp_client.h"
#include "farrow/error_code.h"
#include "farrow/usb_event_monitor.h"
#include "fennic/fennic.h"
#include "utils/string_utils.h"

namespace dongle {

namespace {

constexpr auto kSocketReadyLimit = std::chrono::seconds(45);
constexpr size_t kSwitchReportSize = 64;

std::string DecimalInfoText(const UsbInfo& info)
{
    return fmt::format("pid: {}, vid: {}, hub: {}, product: {}, serial: {}, manufacturer: {}", info.pid, info.vid,
                       info.hub, info.product, info.serial, info.manufacturer);
}

}  // namespace

class UpdateClient::UpdateClientImpl {
public:
    UpdateClientImpl();
    ~UpdateClientImpl();

    void OnReadEventMsg(const std::string& event);
    // prefix: the length of the event's word ("add", "present").
    void OnDeviceAttached(const std::string& event, size_t prefix);
    void StartMonitor();
    void OnInsertDongle(const std::string& id, const UsbInfo& info);
    void OnRemoveDongle(const std::string& id, const UsbInfo& info);
    // Each belongs to one arrival (the record's generation) and stops once that record is gone.
    void ReadyHidDongle(const std::string& id, uint64_t generation);
    void ReadySocketDongle(const std::string& id, uint64_t generation);
    bool Eject(const std::string& id);
    // Tells the listener (if any) where the dongle stands; the time since it was found
    // comes from its record (0 when it has none any more).
    void NotifyState(const std::string& id, DongleState state, const Error& result = Error());
    // OnError (logged) and the failed state.
    void ReportError(const std::string& id, const Error& error);
    // True for the first caller about this arrival, who then tells its outcome.
    static bool Settle(const std::shared_ptr<Dongle>& dongle) { return !dongle->settled.exchange(true); }
    // A ready thread that ends with no ready dongle: when the client stops, the arrival
    // ends with 2203; a removal tells its own outcome.
    void EndUnready(const std::string& id, const std::shared_ptr<Dongle>& dongle);
    void Stop();
    void SwitchCommunicationMode(const std::string& id, CommunicationMode mode);
    bool IsSupport(DongleType type, const std::string& customer) const;

    std::shared_ptr<IDongleEventListener> Listener() const
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        return listener_;
    }
    std::shared_ptr<IDataProxy> DataProxy()
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        if (!data_proxy_) {
            data_proxy_ = std::make_shared<LocalDataProxy>();
        }
        return data_proxy_;
    }
    // Runs job on a thread of its own that the destructor waits for.
    void StartThread(std::function<void()> job);
    // A ready thread's wait goes on while its arrival's record is registered and the client
    // is not closing.
    bool StillWanted(const std::string& id, uint64_t generation) const
    {
        return !stopping_ && dongle_manager_.IsCurrent(id, generation);
    }

    std::shared_ptr<UsbEventMonitor> monitor_;
    std::once_flag monitor_started_;
    const bool co_hid_allowed_ = false;
    const bool socket_allowed_ = true;
    DongleTypeManager type_manager_;
    asio::io_context io_context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_context_.get_executor()};
    std::thread io_thread_;
    // Filled by a platform layer that knows hubs; nothing does yet.
    std::map<std::string, std::string> eject_commands_;
    DongleManager dongle_manager_;
    std::shared_ptr<UsbNotifier> notifier_;

    mutable std::mutex settings_mutex_;
    std::shared_ptr<IDongleEventListener> listener_;
    CustomerFilter customers_;
    std::shared_ptr<IDataProxy> data_proxy_;
    std::string dongle_address_ = kDefaultDongleAddress;
    uint16_t dongle_port_ = kDonglePackagePort;
    std::chrono::milliseconds socket_ready_limit_ = kSocketReadyLimit;

    std::once_flag stop_once_;
    std::atomic<bool> stopping_{false};
    std::mutex threads_mutex_;
    std::condition_variable threads_done_;
    int running_threads_ = 0;
};

UpdateClient::UpdateClientImpl::UpdateClientImpl()
    : monitor_(std::make_shared<UsbEventMonitor>()), notifier_(std::make_shared<UsbNotifier>())
{
    if (const char* endpoint = std::getenv(kDongleEndpointVariable); endpoint != nullptr && *endpoint != '\0') {
        std::string address;
        uint16_t port = kDonglePackagePort;
        if (ParseDongleEndpoint(endpoint, address, port)) {
            dongle_address_ = address;
            dongle_port_ = port;
            FARROW_LOG(Logi, "dongle endpoint from {}: {}:{}", kDongleEndpointVariable, address, port);
        } else {
            FARROW_LOG(Loge, "{} is not HOST or HOST:PORT, ignored: {}", kDongleEndpointVariable, endpoint);
        }
    }
    type_manager_.RegisterKnownDongles();
    notifier_->AddAttachHandler([this](const std::string& id, const UsbInfo& info) { OnInsertDongle(id, info); });
    notifier_->AddRemoveHandler([this](const std::string& id, const UsbInfo& info) { OnRemoveDongle(id, info); });
    monitor_->SetCallback([this](const std::string& event) { OnReadEventMsg(event); });
    // Dongles plugged in before we started are reported first, as "present".
    monitor_->SetReportPresent(true);
    io_thread_ = StartSocketIoThread(io_context_);
}

void UpdateClient::UpdateClientImpl::StartMonitor()
{
    std::call_once(monitor_started_, [this] { monitor_->Start(); });
}

void UpdateClient::UpdateClientImpl::Stop()
{
    std::call_once(stop_once_, [this] {
        monitor_->Stop();
        stopping_ = true;
        // A ready thread that stores its session after this sees stopping_ and ends.
        for (const auto& session : dongle_manager_.GetSessions()) {
            session->Interrupt();
            session->Disconnect();
        }
    });
    // Ready and removal threads use this object and call the listener: they end before
    // the owner of the listener goes away, and before this object does.
    std::unique_lock<std::mutex> lock(threads_mutex_);
    threads_done_.wait(lock, [this] { return running_threads_ == 0; });
}

UpdateClient::UpdateClientImpl::~UpdateClientImpl()
{
    Stop();
    // Open sockets keep reads pending on the I/O context; closing them lets its thread end.
    for (const auto& session : dongle_manager_.GetSessions()) {
        session->Disconnect();
    }
    work_.reset();
    io_thread_.join();
}

void UpdateClient::UpdateClientImpl::StartThread(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        ++running_threads_;
    }
    std::thread([this, job = std::move(job)] {
        job();
        std::lock_guard<std::mutex> lock(threads_mutex_);
        --running_threads_;
        threads_done_.notify_all();
    }).detach();
}

void UpdateClient::UpdateClientImpl::OnReadEventMsg(const std::string& event)
{
    FARROW_LOG(Logi, "usb event msg: {}", event);
    if (event.find("col01") == std::string::npos) {
        return;
    }
    if (event.rfind("add", 0) == 0) {
        OnDeviceAttached(event, 3);
    } else if (event.rfind("present", 0) == 0) {
        OnDeviceAttached(event, 7);
    } else if (event.rfind("remove", 0) == 0) {
        notifier_->NotifyRemove(event.substr(6), UsbInfo{});
    }
}

void UpdateClient::UpdateClientImpl::OnDeviceAttached(const std::string& event, size_t prefix)
{
    const UsbInfo info = GetUsbInfo(event, DongleTypeManager::kDongleVendorId);
    FARROW_LOG(Logi, "dongle event: {}", info.ToString());
    notifier_->NotifyAttach(event.substr(prefix), info);
}

bool UpdateClient::UpdateClientImpl::IsSupport(DongleType type, const std::string& customer) const
{
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return customers_.IsSupport(type, customer);
}

void UpdateClient::UpdateClientImpl::OnInsertDongle(const std::string& id, const UsbInfo& info)
{
    const DongleType type = type_manager_.GetType(info);
    const std::vector<std::string> fields = Split(info.manufacturer, ';');
    if (type == DongleType::Unknow || !IsSupport(type, fields.front())) {
        FARROW_LOG(Loge, "skip device, dongle type: {}, usb info: {}", DongleTypeText(type), DecimalInfoText(info));
        return;
    }
    const CommunicationMode mode = type_manager_.GetMode(info);
    FARROW_LOG(Logi, "communication mode: {}", CommunicationModeText(mode));
    if (co_hid_allowed_ != socket_allowed_) {
        if (!co_hid_allowed_ && mode == CommunicationMode::CoHid) {
            SwitchCommunicationMode(id, CommunicationMode::Socket);
            return;
        }
        if (!socket_allowed_ && mode == CommunicationMode::Socket) {
            SwitchCommunicationMode(id, CommunicationMode::CoHid);
            return;
        }
    }
    std::string name = type_manager_.GetName(info);
    if (name.empty()) {
        name = DongleTypeText(type);
    }
    if (dongle_manager_.HasHub(info.hub) && mode == CommunicationMode::CoHid) {
        FARROW_LOG(Logw, "same hub, skip");
        return;
    }
    // Here again with no removal in between (the removal was lost, or the device came back at
    // once): the earlier arrival will never be used, and that is its outcome, told before the
    // new arrival is found.
    const std::shared_ptr<Dongle> earlier = dongle_manager_.GetDongle(id);
    if (earlier && Settle(earlier)) {
        FARROW_LOG(Logw, "dongle {} arrived again before it was ready", id);
        ReportError(id, Error(ErrorCode::SessionNotFound, "replaced by a new arrival of the same dongle"));
    }
    const uint64_t generation = dongle_manager_.AddDongle(type, mode, id, info.hub, name, info.serial, info.port);
    if (earlier) {
        // Its ready thread is no longer wanted and ends; what it (or an update) waits for ends
        // now, before the new arrival opens the device.
        if (const std::shared_ptr<ISession> session = dongle_manager_.GetAnySession(earlier)) {
            session->Interrupt();
            session->Disconnect();
        }
    }
    const std::shared_ptr<Dongle> record = dongle_manager_.GetDongle(id);
    if (mode == CommunicationMode::Socket) {
        // Looked up here, with the rest of the identity: sysfs is read on the monitor thread.
        record->link = FindLinkInterface(id);
    }

    const auto listener = Listener();
    if (listener) {
        FARROW_LOG(Logi, "call dongle Attached, id: {}", id);
        listener->OnInsert(id, static_cast<int>(type));
    } else {
        FARROW_LOG(Loge, "call dongle Attached fail, no listener");
    }
    NotifyState(id, DongleState::Found);
    switch (mode) {
        case CommunicationMode::Hid: StartThread([this, id, generation] { ReadyHidDongle(id, generation); }); break;
        case CommunicationMode::Socket:
        case CommunicationMode::CoHid:
            StartThread([this, id, generation] { ReadySocketDongle(id, generation); });
            break;
        default:
            if (Settle(record)) {
                ReportError(id, Error(ErrorCode::NoSupportFunction));
            }
            break;
    }
}

void UpdateClient::UpdateClientImpl::ReadyHidDongle(const std::string& id, uint64_t generation)
{
    const std::shared_ptr<Dongle> dongle = dongle_manager_.GetDongle(id);
    if (!dongle || dongle->generation != generation) {
        return;
    }
    NotifyState(id, DongleState::WaitingUntilReady);
    const std::shared_ptr<IDataProxy> proxy = DataProxy();
    proxy->ResetDevice(id);
    auto client = std::make_shared<HidClient>(id, proxy);
    auto session = std::make_shared<HidSession>(dongle->type, client);
    // From here its removal, or the stop, cuts whatever the session waits for. Checked
    // after the storing: a stop that came before found no session to cut.
    if (!dongle_manager_.SetWaitingSessionIfCurrent(id, generation, session) || !StillWanted(id, generation)) {
        EndUnready(id, dongle);
        return;
    }
    // No other limit: the wait ends when the dongle is pulled out.
    if (!client->WaitUntilReady([this, id, generation] { return StillWanted(id, generation); })) {
        FARROW_LOG(Loge, "dongle maybe remove, cancel wait dongle read");
        FARROW_LOG(Logi, "last hid failure of {}: {}", id, client->LastError().ToString());
        EndUnready(id, dongle);
        return;
    }
    session->SetOnStartUpdate([this, id] { return Eject(id); });
    // Checked with the storing: a removal (or a new arrival) in between has cut the
    // waiting session already, and its device may be the new arrival's now.
    if (!dongle_manager_.SetSessionIfCurrent(id, generation, session)) {
        FARROW_LOG(Loge, "dongle maybe remove, cancel wait dongle read");
        return;
    }
    FARROW_LOG(Logi, "dongle ready");
    NotifyState(id, DongleState::Verifying);

    const bool verified = session->Verify();
    if (!StillWanted(id, generation)) {
        FARROW_LOG(Logw, "dongle {} went away, or the client stopped, while it was verified", id);
        EndUnready(id, dongle);
        return;
    }
    if (!Settle(dongle)) {
        return;
    }
    const auto listener = Listener();
    if (verified) {
        FARROW_LOG(Logi, "dongle verify success");
        if (listener) {
            FARROW_LOG(Logi, "call dongle Ready, id: {}", id);
            listener->OnReady(id, static_cast<int>(dongle->type));
        } else {
            FARROW_LOG(Loge, "call dongle Ready fail, no handler");
        }
    } else {
        FARROW_LOG(Logi, "dongle verify fail");
        const HidError cause = client->LastError();
        if (cause.IsError()) {
            FARROW_LOG(Loge, "dongle {} verify fail: {}", id, cause.ToString());
        }
        ReportError(id, Error(ErrorCode::IdentityVerifyFail, Error(ErrorCode::IdentityVerifyFail).GetMessage(),
                              cause.IsError() ? cause.ToString() : "its signature does not match"));
    }
}

void UpdateClient::UpdateClientImpl::ReadySocketDongle(const std::string& id, uint64_t generation)
{
    fennic::v3::SetCurrentThreadName("initSock");
    const std::shared_ptr<Dongle> dongle = dongle_manager_.GetDongle(id);
    if (!dongle || dongle->generation != generation) {
        return;
    }
    const auto still_wanted = [this, id, generation] { return StillWanted(id, generation); };
    NotifyState(id, DongleState::WaitingUntilReady);
    std::string address;
    uint16_t port = 0;
    std::chrono::milliseconds limit{};
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        address = dongle_address_;
        port = dongle_port_;
        limit = socket_ready_limit_;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;

    bool stack_usable = true;
    if (dongle->mode == CommunicationMode::CoHid) {
        stack_usable = false;
        LwipManager& lwip = LwipManager::Instance();
        while (std::chrono::steady_clock::now() < deadline) {
            if (!still_wanted()) {
                FARROW_LOG(Logw, "dongle not exist, maybe erase");
                EndUnready(id, dongle);
                return;
            }
            if (lwip.IsInited()) {
                lwip.UnInitLwip();
            }
            if (lwip.InitLwip()) {
                stack_usable = true;
                break;
            }
        }
        if (!stack_usable) {
            FARROW_LOG(Loge, "lwip co-hid init fail");
        }
    }

    std::shared_ptr<SocketSession> session;
    bool connected = false;
    if (stack_usable) {
        auto client = std::make_shared<TcpClient>(io_context_, dongle->mode);
        // Its own USB network link, not whichever dongle the route to the address finds. The
        // network function may register a moment after the HID one: until an interface is
        // known, each attempt looks again.
        std::string link;
        std::string found = dongle->link;
        const auto use_link = [&] {
            if (found.empty() && dongle->mode == CommunicationMode::Socket) {
                found = FindLinkInterface(id);
            }
            if (found != link) {
                link = found;
                FARROW_LOG(Logi, "dongle {} is reached through network interface {}", id, link);
                client->SetLinkInterface(link);
            }
        };
        session = std::make_shared<SocketSession>(client);
        // Its removal, or the stop, closes the connection under way through the session.
        if (!dongle_manager_.SetWaitingSessionIfCurrent(id, generation, session) || !still_wanted()) {
            session->Disconnect();
            EndUnready(id, dongle);
            return;
        }
        connected = ConnectWithRetry(*client, address, port, deadline, id, still_wanted, use_link);
    }
    const auto listener = Listener();
    if (!listener) {
        FARROW_LOG(Loge, "handler is nullptr");
        if (session) {
            session->Disconnect();
        }
        return;
    }
    bool stored = false;
    if (session) {
        session->SetOnStartUpdate([this, id] { return Eject(id); });
        stored = dongle_manager_.SetSessionIfCurrent(id, generation, session);
    }
    // Checked with the storing: a removal (or a new arrival) in between has taken no
    // session to close.
    if ((session && !stored) || !still_wanted()) {
        FARROW_LOG(Logw, "inti tcp client result: {}, but session erased, id: {}", connected, id);
        if (session) {
            session->Disconnect();
        }
        EndUnready(id, dongle);
        return;
    }
    if (!Settle(dongle)) {
        return;
    }
    if (connected) {
        FARROW_LOG(Logi, "call dongle Ready");
        listener->OnReady(id, static_cast<int>(dongle->type));
    } else {
        ReportError(id,
                    Error(ErrorCode::ConnectTimeout, Error(ErrorCode::ConnectTimeout).GetMessage(),
                          stack_usable ? fmt::format("no connection to {}:{} within {} s", address, port,
                                                     std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                                       : std::string("the USB network bridge did not start")));
    }
}

void UpdateClient::UpdateClientImpl::OnRemoveDongle(const std::string& id_in, const UsbInfo& info)
{
    std::string id = id_in;
    if (id.empty() && !info.hub.empty()) {
        id = dongle_manager_.GetIdByHub(info.hub);
    }
    const std::shared_ptr<Dongle> dongle = dongle_manager_.GetDongle(id);
    if (!dongle) {
        return;
    }
    // Not ready yet (nor failed): it will never be, and that is its outcome.
    const bool unready = Settle(dongle);
    const auto listener = Listener();
    if (listener) {
        const int type = static_cast<int>(dongle->type);
        DongleStatus removed;
        removed.state = DongleState::Removed;
        removed.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dongle->found_at);
        DongleStatus failed = removed;
        failed.state = DongleState::Failed;
        failed.result = Error(ErrorCode::SessionNotFound, "dongle pulled out before it was ready");
        StartThread([listener, id, type, removed, unready, failed] {
            listener->OnRemoved(id, type);
            if (unready) {
                FARROW_LOG(Logi, "call dongle Error: {}", failed.result.GetCode());
                listener->OnError(id, failed.result);
                listener->OnStateChanged(id, failed);
            }
            listener->OnStateChanged(id, removed);
        });
        FARROW_LOG(Logi, "Call dongle Removed, id: {}", id);
    } else {
        FARROW_LOG(Loge, "Call dongle Removed,but handler is null, id: {}", id);
    }
    // The session, or the one its ready thread still waits through: what it waits for
    // (a read, a report going out) ends now, and its device closes.
    const std::shared_ptr<ISession> session = dongle_manager_.GetAnySession(id);
    dongle_manager_.RemoveDongle(id);
    if (session) {
        session->Disconnect();
    }
}

void UpdateClient::UpdateClientImpl::NotifyState(const std::string& id, DongleState state, const Error& result)
{
    const auto listener = Listener();
    if (!listener) {
        return;
    }
    DongleStatus status;
    status.state = state;
    status.result = result;
    DongleDescription description;
    if (dongle_manager_.Describe(id, description)) {
        status.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                               - description.found_at);
    }
    listener->OnStateChanged(id, status);
}

void UpdateClient::UpdateClientImpl::ReportError(const std::string& id, const Error& error)
{
    if (const auto listener = Listener()) {
        FARROW_LOG(Logi, "call dongle Error: {}", error.GetCode());
        listener->OnError(id, error);
    } else {
        FARROW_LOG(Loge, "call dongle Error fail, no handler");
    }
    NotifyState(id, DongleState::Failed, error);
}

void UpdateClient::UpdateClientImpl::EndUnready(const std::string& id, const std::shared_ptr<Dongle>& dongle)
{
    if (!stopping_ || !Settle(dongle)) {
        return;
    }
    FARROW_LOG(Logw, "dongle {} was not ready when the update client stopped", id);
    ReportError(id, Error(ErrorCode::WaitCancelled, "stopped before the dongle was ready"));
}

bool UpdateClient::UpdateClientImpl::Eject(const std::string& id)
{
    const std::shared_ptr<Dongle> dongle = dongle_manager_.GetDongle(id);
    if (!dongle) {
        return false;
    }
    if (dongle->hub.empty()) {
        FARROW_LOG(Logw, "session's hub is null, session id:{}", id);
        return false;
    }
    const auto it = eject_commands_.find(dongle->hub);
    const std::string command = it == eject_commands_.end() ? std::string() : it->second;
    if (command.empty()) {
        FARROW_LOG(Logw, "eject command is null, hub: {}", dongle->hub);
        return false;
    }
    std::system(command.c_str());
    return true;
}

void UpdateClient::UpdateClientImpl::SwitchCommunicationMode(const std::string& id, CommunicationMode mode)
{
    FARROW_LOG(Logw, "SwitchCommunicationMode: {}", CommunicationModeText(mode));
    const std::shared_ptr<IDataProxy> proxy = DataProxy();
    proxy->ResetDevice(id);
    std::vector<uint8_t> report(kSwitchReportSize, 0);
    report[0] = 1;
    if (mode == CommunicationMode::Socket) {
        report[1] = 2;
    } else if (mode == CommunicationMode::CoHid) {
        report[1] = 1;
    } else {
        FARROW_LOG(Loge, "not support switch {}", CommunicationModeText(mode));
        return;
    }
    if (proxy->SendData(id, report, kSwitchReportSize) != 0) {
        FARROW_LOG(Loge, "send co-HID data fail");
    } else {
        FARROW_LOG(Logi, "send co-HID data success");
    }
    // The dongle leaves to come back in the other mode: nothing more goes to this node.
    proxy->CloseDevice(id);
}

UpdateClient::UpdateClient() : impl_(std::make_unique<UpdateClientImpl>()) {}

UpdateClient::~UpdateClient() = default;

void UpdateClient::SetDongleEventListener(std::shared_ptr<IDongleEventListener> listener)
{
    FARROW_LOG(Logi, "set dongle event listener, {}", listener != nullptr);
    {
        std::lock_guard<std::mutex> lock(impl_->settings_mutex_);
        impl_->listener_ = std::move(listener);
    }
    impl_->StartMonitor();
}

void UpdateClient::SetManufacturers(const std::vector<std::string>& customers)
{
    std::lock_guard<std::mutex> lock(impl_->settings_mutex_);
    impl_->customers_.SetCustomers(customers);
}

std::shared_ptr<ISession> UpdateClient::GetSession(const std::string& id) const
{
    return impl_->dongle_manager_.GetSession(id);
}

bool UpdateClient::Eject(const std::string& id)
{
    return impl_->Eject(id);
}

bool UpdateClient::Describe(const std::string& id, DongleDescription& out) const
{
    return impl_->dongle_manager_.Describe(id, out);
}

void UpdateClient::Stop()
{
    impl_->Stop();
}

void UpdateClient::NotifyStatus(const std::string& id, const DongleStatus& status)
{
    if (const auto listener = impl_->Listener()) {
        listener->OnStateChanged(id, status);
    }
}

void UpdateClient::SetDongleEndpoint(const std::string& address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(impl_->settings_mutex_);
    impl_->dongle_address_ = address;
    impl_->dongle_port_ = port;
}

void UpdateClient::SetSocketReadyLimitForTest(std::chrono::milliseconds limit)
{
    std::lock_guard<std::mutex> lock(impl_->settings_mutex_);
    impl_->socket_ready_limit_ = limit;
}

}  // namespace dongle
