/*
 * Serves reports for many devices, keeping one Device entry per path with its own HidPostman, a
 * recursive exchange mutex and the last error. SendData and RecvData hold the device's mutex while
 * ServeLocked opens the postman if needed, closing idle devices that were least recently used to
 * stay within max_open_. Each outcome is recorded through Note. CloseDevice aborts a device from
 * any thread and marks it closed; only Renew, reached through Reset or ResetDevice, replaces the
 * postman and clears that mark. devices_mutex_ guards the map, postman_mutex the postman pointer
 * and error_mutex the last error.
 */
#include "common/hid/local_data_proxy/local_data_proxy.h"

#include <algorithm>

#include "common/farrow_log.h"
#include "common/hid/local_data_proxy/hid_postman.h"

namespace dongle {

namespace {

constexpr uint32_t kReportStride = 2048;
constexpr uint32_t kReadLimitMs = 5000;

}  // namespace

// 0 becomes 1, so at least one device can be open.
LocalDataProxy::LocalDataProxy(size_t max_open) : max_open_(max_open == 0 ? 1 : max_open)
{
    FARROW_LOG(Logi, "LocalDataProxy create!");
}

LocalDataProxy::~LocalDataProxy()
{
    FARROW_LOG(Logi, "LocalDataProxy destory!");
}

LocalDataProxy::Device& LocalDataProxy::DeviceOf(const std::string& path)
{
    std::lock_guard<std::mutex> lock(devices_mutex_);
    // A new path gets an empty entry that is filled here. No code here erases entries, and each
    // Device lives behind a unique_ptr, so the reference stays valid after the lock is released.
    std::unique_ptr<Device>& device = devices_[path];
    if (!device) {
        device = std::make_unique<Device>();
        device->postman = std::make_unique<HidPostman>();
    }
    return *device;
}

void LocalDataProxy::Reset()
{
    // Pointers are collected under the map lock, and each device is renewed outside it, because
    // Renew waits for that device's running exchange.
    std::vector<Device*> all;
    {
        std::lock_guard<std::mutex> lock(devices_mutex_);
        for (const auto& entry : devices_) {
            all.push_back(entry.second.get());
        }
    }
    for (Device* device : all) {
        Renew(*device);
    }
}

void LocalDataProxy::ResetDevice(const std::string& path)
{
    Renew(DeviceOf(path));
}

void LocalDataProxy::Renew(Device& device)
{
    // Built before any lock is taken, so the wait under the locks stays short.
    auto fresh = std::make_unique<HidPostman>();
    // Waits until no exchange of this device is running.
    std::lock_guard<std::recursive_mutex> lock(device.mutex);
    {
        std::lock_guard<std::mutex> swap(device.postman_mutex);
        fresh.swap(device.postman);
    }
    device.open = false;
    // Clears the mark left by CloseDevice, so the device can be used again.
    device.closed = false;
    // The old postman closes its file here, outside the small lock.
    fresh.reset();
}

void LocalDataProxy::CloseDevice(const std::string& path)
{
    Device& device = DeviceOf(path);
    // exchange makes repeated calls abort only once.
    if (device.closed.exchange(true)) {
        return;
    }
    {
        // Does not take device.mutex, which a running transfer holds. This lock only keeps Renew
        // from swapping the postman during Abort.
        std::lock_guard<std::mutex> lock(device.postman_mutex);
        device.postman->Abort();
    }
    // MakeRoom stops counting the device as open, and ServeLocked refuses it through closed until
    // Renew.
    device.open = false;
    FARROW_LOG(Logi, "hid device closed: {}", path);
}

bool LocalDataProxy::MakeRoom(const Device& keep)
{
    std::lock_guard<std::mutex> lock(devices_mutex_);
    std::vector<Device*> open;
    for (const auto& entry : devices_) {
        if (entry.second.get() != &keep && entry.second->open) {
            open.push_back(entry.second.get());
        }
    }
    // Oldest last_use first. With max_open_ 2 and three other open devices used at 5, 7 and 9, the
    // count goes 3, 2, 1, closing those at 5 and 7. If the one at 5 is busy, the loop skips it and
    // closes those at 7 and 9.
    std::sort(open.begin(), open.end(), [](const Device* a, const Device* b) { return a->last_use < b->last_use; });
    size_t count = open.size();
    for (Device* device : open) {
        if (count < max_open_) {
            break;
        }
        // Only an idle device: one in an exchange keeps its file.
        std::unique_lock<std::recursive_mutex> idle(device->mutex, std::try_to_lock);
        if (idle.owns_lock()) {
            device->postman->Close();
            device->open = false;
            --count;
        }
    }
    // False when busy devices keep the count at the limit.
    return count < max_open_;
}

int LocalDataProxy::Note(Device& device, int result, HidError cause)
{
    std::lock_guard<std::mutex> lock(device.error_mutex);
    // Success clears the error. The result passes through unchanged, so callers can return it
    // directly.
    device.last_error = result == 0 ? HidError() : std::move(cause);
    return result;
}

bool LocalDataProxy::ServeLocked(Device& device, const std::string& path)
{
    if (device.closed) {
        Note(device, -1, HidError(HidErrorKind::Closed, "device closed"));
        return false;
    }
    device.last_use = ++clock_;
    // An open postman skips MakeRoom, even one whose file closed itself after a failed transfer.
    if (device.postman->IsOpen()) {
        return true;
    }
    if (!MakeRoom(device)) {
        FARROW_LOG(Loge, "{} hid devices busy, devece [{}] not opened", max_open_, path);
        Note(device, -1, HidError(HidErrorKind::DevicesBusy, std::to_string(max_open_) + " open"));
        return false;
    }
    // Mirrored in device.open because MakeRoom reads it for other devices without their exchange
    // lock.
    device.open = device.postman->OpenDevice(path);
    if (device.open) {
        return true;
    }
    FARROW_LOG(Loge, "devece [{}] open fail", path);
    Note(device, -1, device.postman->LastError());
    return false;
}

int LocalDataProxy::SendData(const std::string& path, const std::vector<uint8_t>& data, uint32_t report_size)
{
    // Report i is taken from offset i * 2048 whatever the report size, so the
    // last one must still lie inside the data.
    const uint32_t count = report_size == 0 ? 0 : static_cast<uint32_t>(data.size() / report_size);
    Device& device = DeviceOf(path);
    // With 2048-byte reports, 4096 bytes give 2 reports ending at 4096. With 64-byte reports, 128
    // bytes give 2 reports, and the second would need 2048 + 64 bytes, so it is refused.
    if (count == 0 || static_cast<size_t>(count - 1) * kReportStride + report_size > data.size()) {
        FARROW_LOG(Loge, "refuse to send {} bytes as reports of {} bytes", data.size(), report_size);
        return Note(device, -1,
                    HidError(HidErrorKind::BadRequest, std::to_string(data.size()) + " bytes as reports of "
                                                           + std::to_string(report_size) + " bytes"));
    }
    // Taken only after the size check, so a bad request never waits for the device.
    std::lock_guard<std::recursive_mutex> lock(device.mutex);
    if (!ServeLocked(device, path)) {
        return -1;
    }
    const int result = device.postman->SendData(data.data(), report_size, count);
    return Note(device, result, result == 0 ? HidError() : device.postman->LastError());
}

int LocalDataProxy::RecvData(const std::string& path, std::vector<uint8_t>& data)
{
    Device& device = DeviceOf(path);
    std::lock_guard<std::recursive_mutex> lock(device.mutex);
    if (!ServeLocked(device, path)) {
        return -1;
    }
    // The vector's size sets the expected report length, and the read may wait up to 5 seconds.
    const int result = device.postman->RecvData(data.data(), static_cast<uint32_t>(data.size()), kReadLimitMs);
    return Note(device, result, result == 0 ? HidError() : device.postman->LastError());
}

std::unique_lock<std::recursive_mutex> LocalDataProxy::LockExchange(const std::string& path)
{
    // The same recursive mutex that SendData and RecvData take, so the holding thread can still
    // call them for this path.
    return std::unique_lock<std::recursive_mutex>(DeviceOf(path).mutex);
}

HidError LocalDataProxy::LastError(const std::string& path)
{
    Device& device = DeviceOf(path);
    std::lock_guard<std::mutex> lock(device.error_mutex);
    return device.last_error;
}

}  // namespace dongle
