// Linux device notifications: a libudev monitor on the hidraw subsystem,
// polled together with an eventfd that Wake signals. Ids are built from the
// hidraw node and its USB parents on arrival and remembered per sysfs path,
// because a removal event can no longer read the parents' attributes.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "client/usb_event_monitor/usb_event_source.h"
#include "common/farrow_log.h"
#include "common/hid/hid_device_id.h"
#include "common/hid/hid_report_descriptor.h"

namespace dongle {

namespace {

bool HexAttribute(udev_device* device, const char* name, unsigned long max, unsigned long& value)
{
    const char* text = udev_device_get_sysattr_value(device, name);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    value = std::strtoul(text, &end, 16);
    return end != text && value <= max;
}

// Top-level collections of the report descriptor of a hidraw node's HID device
// (its "device/report_descriptor"); -1 when it cannot be read or parsed.
int CollectionCount(udev_device* hidraw)
{
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    const char* base = udev_device_get_syspath(hid != nullptr ? hid : hidraw);
    if (base == nullptr) {
        return -1;
    }
    const std::string path = std::string(base) + (hid != nullptr ? "/report_descriptor" : "/device/report_descriptor");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FARROW_LOG(Logw, "report descriptor {} not readable, errno {}", path, errno);
        return -1;
    }
    // One byte more than the ceiling tells an oversized descriptor apart.
    std::vector<uint8_t> descriptor(hid::kMaxReportDescriptorSize + 1);
    size_t got = 0;
    while (got < descriptor.size()) {
        const ssize_t n = ::read(fd, descriptor.data() + got, descriptor.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got == 0 || got > hid::kMaxReportDescriptorSize) {
        FARROW_LOG(Logw, "report descriptor {} refused: {} bytes", path, got);
        return -1;
    }
    const int count = hid::CountTopLevelCollections(descriptor.data(), got);
    if (count < 0) {
        FARROW_LOG(Logw, "report descriptor {} malformed", path);
    }
    return count;
}

// The id of a hidraw node of a USB HID interface; "" for anything else.
std::string IdOf(udev_device* hidraw)
{
    const char* node = udev_device_get_devnode(hidraw);
    udev_device* interface = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_interface");
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    unsigned long vid = 0;
    unsigned long pid = 0;
    unsigned long number = 0;
    if (node == nullptr || interface == nullptr || usb == nullptr || !HexAttribute(usb, "idVendor", 0xFFFF, vid)
        || !HexAttribute(usb, "idProduct", 0xFFFF, pid) || !HexAttribute(interface, "bInterfaceNumber", 0xFF, number)) {
        return std::string();
    }
    // One hidraw node serves every collection of its interface, so each
    // interface is reported once: as its first collection when it has several.
    // A descriptor that cannot be read keeps the mark, so such an interface is still served.
    const int collections = CollectionCount(hidraw);
    return MakeHidDeviceId(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), static_cast<uint8_t>(number), node,
                           collections < 0 || collections > 1);
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

class UdevEventSource final : public UsbEventSource {
public:
    ~UdevEventSource() override;
    bool Open(const Callback& callback) override;
    void ReportPresent(const Callback& callback) override;
    void Loop() override;
    void Wake() override;

private:
    void RememberPresentDevices();
    void Handle(udev_device* device);

    Callback callback_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int wake_ = -1;
    // sysfs path of a hidraw node -> its id
    std::map<std::string, std::string> ids_;
    // Ids of the nodes present at Open, in the order udev listed them.
    std::vector<std::string> present_;
};

UdevEventSource::~UdevEventSource()
{
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

bool UdevEventSource::Open(const Callback& callback)
{
    callback_ = callback;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    udev_ = udev_new();
    if (wake_ < 0 || udev_ == nullptr) {
        FARROW_LOG(Loge, "udev monitor unavailable, error: {}", errno);
        return false;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(monitor_) < 0) {
        FARROW_LOG(Loge, "regist device notify fail");
        return false;
    }
    RememberPresentDevices();
    return true;
}

void UdevEventSource::RememberPresentDevices()
{
    udev_enumerate* enumerate = udev_enumerate_new(udev_);
    if (enumerate == nullptr) {
        return;
    }
    udev_enumerate_add_match_subsystem(enumerate, "hidraw");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        const char* syspath = udev_list_entry_get_name(entry);
        udev_device* device = udev_device_new_from_syspath(udev_, syspath);
        if (device != nullptr) {
            const std::string id = IdOf(device);
            if (!id.empty()) {
                ids_[syspath] = id;
                present_.push_back(id);
            }
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(enumerate);
}

void UdevEventSource::ReportPresent(const Callback& callback)
{
    for (const std::string& id : present_) {
        callback(Lower("present" + id));
    }
}

void UdevEventSource::Loop()
{
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            FARROW_LOG(Loge, "get window message fial, there may be a serious bug");
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (device != nullptr) {
                Handle(device);
                udev_device_unref(device);
            }
        }
    }
}

void UdevEventSource::Handle(udev_device* device)
{
    const char* action = udev_device_get_action(device);
    const char* syspath = udev_device_get_syspath(device);
    if (action == nullptr || syspath == nullptr) {
        return;
    }
    std::string text;
    if (std::strcmp(action, "add") == 0) {
        const std::string id = IdOf(device);
        if (id.empty()) {
            FARROW_LOG(Logt, "not a usb hid interface: {}", syspath);
            return;
        }
        ids_[syspath] = id;
        text = "add" + id;
    } else if (std::strcmp(action, "remove") == 0) {
        const auto known = ids_.find(syspath);
        std::string id;
        if (known != ids_.end()) {
            id = known->second;
            ids_.erase(known);
        } else {
            id = IdOf(device);
        }
        if (id.empty()) {
            FARROW_LOG(Logt, "removed device was not a known usb hid interface: {}", syspath);
            return;
        }
        text = "remove" + id;
    } else {
        return;
    }
    if (callback_) {
        callback_(Lower(text));
    }
}

void UdevEventSource::Wake()
{
    if (wake_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof(one));
    }
}

}  // namespace

std::unique_ptr<UsbEventSource> CreateUsbEventSource()
{
    return std::make_unique<UdevEventSource>();
}

}  // namespace dongle
