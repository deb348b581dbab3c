// Windows USB identity of an event: the USB device whose interface path holds
// the event's match key, and the manufacturer and product strings read from
// its port through the parent hub.
// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <usbioctl.h>
// clang-format on

#include <string>
#include <vector>

#include "client/usb_event_monitor/usb_event_parse.h"
#include "common/farrow_log.h"
#include "farrow/usb_event_monitor.h"
#include "utils/windows/utf16.h"

namespace dongle {

namespace {

// Used both to build the first device list and to enumerate interfaces in it; the hub walk does
// the same with kUsbHubClass.
const GUID kUsbDeviceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const GUID kUsbHubClass = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

// Interface paths are short; a detail record claiming more is refused.
constexpr DWORD kPathBufferSize = 1024;
// In bytes. Location reserves one wchar_t more than this, so a property that fills the whole limit
// still ends in a zero terminator.
constexpr DWORD kLocationBufferSize = 2048;

// A device list, released however the walk ends.
class DeviceList {
public:
    // The list may be INVALID_HANDLE_VALUE; callers check Valid() before using Get().
    explicit DeviceList(const GUID& interface_class)
        : list_(SetupDiGetClassDevsW(&interface_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
    {}
    ~DeviceList()
    {
        if (list_ != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(list_);
        }
    }
    // Copying is refused so that only one object destroys each list.
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    bool Valid() const { return list_ != INVALID_HANDLE_VALUE; }
    HDEVINFO Get() const { return list_; }

private:
    HDEVINFO list_;
};

// Path of one interface and the device it belongs to (filled by the same call,
// so the two always go together); "" on failure.
std::wstring InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& interface_data, SP_DEVINFO_DATA* device)
{
    // The buffer is zero-filled and leaves kPathBufferSize bytes for the path behind the fixed
    // part of the record. A longer path makes the call fail, so "" is returned.
    std::vector<BYTE> buffer(kPathBufferSize + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize is the fixed record size the call checks, not the size of the whole buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &interface_data, detail, static_cast<DWORD>(buffer.size()), nullptr,
                                          device)) {
        return std::wstring();
    }
    return detail->DevicePath;
}

std::string Location(HDEVINFO list, SP_DEVINFO_DATA& device)
{
    std::vector<BYTE> buffer(kLocationBufferSize + sizeof(wchar_t), 0);
    // The size passed is kLocationBufferSize, not the buffer's size, so the last wchar_t stays
    // zero.
    if (!SetupDiGetDeviceRegistryPropertyW(list, &device, SPDRP_LOCATION_INFORMATION, nullptr, buffer.data(),
                                           kLocationBufferSize, nullptr)) {
        return std::string();
    }
    return win::Utf8(reinterpret_cast<const wchar_t*>(buffer.data()));
}

std::string TextOf(const std::u16string& units)
{
    // Each UTF-16 unit becomes one wchar_t, which is 16 bits on Windows, so the conversion is unit
    // for unit.
    return win::Utf8(std::wstring(units.begin(), units.end()));
}

std::u16string ReadString(HANDLE hub, uint32_t port, uint8_t index, uint16_t language)
{
    // One buffer is both input and output; the hub writes the descriptor over it.
    std::vector<uint8_t> request = StringDescriptorRequest(port, index, language);
    DWORD returned = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request.data(),
                         static_cast<DWORD>(request.size()), request.data(), static_cast<DWORD>(request.size()),
                         &returned, nullptr)) {
        return std::u16string();
    }
    // The length is capped at the buffer size, so a returned count larger than the request is
    // never read past.
    return StringDescriptorText(request.data(), returned < request.size() ? returned : request.size());
}

void ReadHubStrings(HANDLE hub, int port, UsbInfo& info)
{
    std::vector<uint8_t> connection(kConnectionInfoSize, 0);
    // The connection index goes in the first four bytes, low byte first. For example, port 3 gives
    // bytes 03 00 00 00.
    const uint32_t index = static_cast<uint32_t>(port);
    for (int i = 0; i < 4; ++i) {
        connection[i] = static_cast<uint8_t>(index >> (8 * i));
    }
    DWORD returned = 0;
    uint8_t manufacturer_index = 0;
    uint8_t product_index = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, connection.data(),
                         static_cast<DWORD>(connection.size()), connection.data(),
                         static_cast<DWORD>(connection.size()), &returned, nullptr)
        || !StringIndexesOf(connection.data(), returned, manufacturer_index, product_index)) {
        // If the connection query fails or yields no string indexes, info keeps empty manufacturer
        // and product strings.
        return;
    }
    // String 0 lists the languages; try them in order until one answers.
    const std::u16string languages = ReadString(hub, index, 0, 0);
    // Each UTF-16 unit of string 0 is one language id. The loop stops at the first language that
    // gives a non-empty text. With no languages, both strings stay empty.
    for (size_t i = 0; i < languages.size() && info.manufacturer.empty(); ++i) {
        info.manufacturer = TextOf(ReadString(hub, index, manufacturer_index, languages[i]));
    }
    for (size_t i = 0; i < languages.size() && info.product.empty(); ++i) {
        info.product = TextOf(ReadString(hub, index, product_index, languages[i]));
    }
}

}  // namespace

UsbInfo GetUsbInfo(const std::string& event, uint16_t vendor_filter)
{
    UsbInfo info;
    // When the ids do not parse or fail the vendor filter, info is returned as the parser left it,
    // and no device is searched.
    if (!ParseUsbEventIds(event, vendor_filter, info)) {
        return info;
    }
    // An empty key matches no device, so the search below then ends with the not-found log.
    const std::string key = UsbMatchKey(event);

    std::string location;
    DEVINST parent = 0;
    bool found = false;
    {
        // The inner scope destroys this list before the hub list is built.
        DeviceList devices(kUsbDeviceClass);
        if (!devices.Valid()) {
            FARROW_LOG(Loge, "INVALID_HANDLE_VALUE");
            return info;
        }
        SP_DEVICE_INTERFACE_DATA interface_data{};
        interface_data.cbSize = sizeof(interface_data);
        // The loop ends at the first device that passes every check, or when enumeration runs out.
        for (DWORD i = 0;
             !found && SetupDiEnumDeviceInterfaces(devices.Get(), nullptr, &kUsbDeviceClass, i, &interface_data); ++i) {
            SP_DEVINFO_DATA device{};
            device.cbSize = sizeof(device);
            const std::string path = win::Utf8(InterfacePath(devices.Get(), interface_data, &device));
            // A device that cannot be read is not the one; the others still may be.
            if (path.empty() || key.empty() || path.find(key) == std::string::npos) {
                continue;
            }
            location = Location(devices.Get(), device);
            // A device with no location, or whose parent cannot be read, is skipped. The search
            // then goes on with the next interface.
            if (location.empty() || CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS) {
                continue;
            }
            // The serial is derived from the matched interface path.
            info.serial = GetSerialName(path);
            found = true;
        }
    }
    if (!found) {
        FARROW_LOG(Loge, "get hub index error");
        return info;
    }

    DeviceList hubs(kUsbHubClass);
    if (!hubs.Valid()) {
        FARROW_LOG(Loge, "INVALID_HANDLE_VALUE");
        return info;
    }
    SP_DEVINFO_DATA hub_device{};
    hub_device.cbSize = sizeof(hub_device);
    // Only the hub whose device instance is the matched device's parent is used.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(hubs.Get(), i, &hub_device); ++i) {
        if (hub_device.DevInst != parent) {
            continue;
        }
        SP_DEVICE_INTERFACE_DATA interface_data{};
        interface_data.cbSize = sizeof(interface_data);
        // The hub's first interface of the hub class supplies the path that is opened.
        const std::wstring hub_path =
            SetupDiEnumDeviceInterfaces(hubs.Get(), &hub_device, &kUsbHubClass, 0, &interface_data)
                ? InterfacePath(hubs.Get(), interface_data, nullptr)
                : std::wstring();
        HANDLE hub = hub_path.empty() ? INVALID_HANDLE_VALUE
                                      : CreateFileW(hub_path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr);
        if (hub != INVALID_HANDLE_VALUE) {
            // The port number comes from the location text saved during the device search.
            ReadHubStrings(hub, ParsePortNumber(location), info);
            CloseHandle(hub);
        }
        // Once the parent hub is found, info is returned whether or not its strings could be read.
        return info;
    }
    FARROW_LOG(Loge, "get hub index error");
    return info;
}

}  // namespace dongle
