// The data proxy of every HID-mode dongle: one postman (an open device) and
// one exchange lock per device path, so dongles exchange reports at the same
// time while each request stays with its answer. A device opens on its first
// transfer; at most max_open devices are open at once, the one unused for the
// longest is closed to make room (a device in the middle of an exchange is
// never closed).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/hid/i_data_proxy.h"

namespace dongle {

class HidPostman;

class LocalDataProxy : public IDataProxy {
public:
    // Enough for every dongle a station updates at once, and their next arrivals.
    static constexpr size_t kMaxOpenDevices = 32;

    explicit LocalDataProxy(size_t max_open = kMaxOpenDevices);
    ~LocalDataProxy() override;
    LocalDataProxy(const LocalDataProxy&) = delete;
    LocalDataProxy& operator=(const LocalDataProxy&) = delete;

    // Waits for each device's running transfer.
    void Reset() override;
    void ResetDevice(const std::string& path) override;
    // Does not wait: the running transfer fails at once, and the device's descriptors go
    // when it has let go of them.
    void CloseDevice(const std::string& path) override;
    int SendData(const std::string& path, const std::vector<uint8_t>& data, uint32_t report_size) override;
    int RecvData(const std::string& path, std::vector<uint8_t>& data) override;
    std::unique_lock<std::recursive_mutex> LockExchange(const std::string& path) override;
    HidError LastError(const std::string& path) override;

private:
    struct Device {
        std::recursive_mutex mutex;  // one transfer, or one held exchange, at a time
        // Replaced under both mutexes; CloseDevice reaches it under this one alone, beside
        // a running transfer.
        std::mutex postman_mutex;
        std::unique_ptr<HidPostman> postman;
        // Closed for good by CloseDevice, until the next ResetDevice or Reset.
        std::atomic<bool> closed{false};
        // Mirrors of the postman's state, read without the device's mutex to choose what to close.
        std::atomic<bool> open{false};
        std::atomic<uint64_t> last_use{0};
        // Own lock: the cause can be read while a long transfer holds the device.
        std::mutex error_mutex;
        HidError last_error;
    };

    // The record of a path, made on first use; records live as long as the proxy.
    Device& DeviceOf(const std::string& path);
    // A fresh, closed postman once the running transfer is over; open again for use.
    void Renew(Device& device);
    // With device.mutex held: opens it if needed; true when the postman is open.
    bool ServeLocked(Device& device, const std::string& path);
    // Closes the least recently used idle devices while max_open others are open; false
    // when every open device is in an exchange.
    bool MakeRoom(const Device& keep);
    // Records the outcome of a transfer (0 or -1) and returns it.
    static int Note(Device& device, int result, HidError cause);

    const size_t max_open_;
    std::mutex devices_mutex_;
    std::map<std::string, std::unique_ptr<Device>> devices_;
    std::atomic<uint64_t> clock_{0};
};

}  // namespace dongle
