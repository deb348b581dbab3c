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

#include <cstring>
#include <vector>

#include "client/usb_event_monitor/usb_event_parse.h"
#include "common/farrow_log.h"
#include "farrow/usb_event_monitor.h"

namespace dongle {

namespace {

const GUID kUsbDeviceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const GUID kUsbHubClass = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

constexpr DWORD kPathBufferSize = 1024;
constexpr DWORD kLocationBufferSize = 2048;
constexpr DWORD kConnectionInfoSize = 365;
constexpr DWORD kRequestHeaderSize = 12;
constexpr DWORD kDescriptorDataSize = 255;

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; *text != L'\0'; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

// Interface path of one interface of a device list; "" on failure.
std::string InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& interface_data)
{
    std::vector<BYTE> buffer(kPathBufferSize, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &interface_data, detail, kPathBufferSize - sizeof(wchar_t), nullptr,
                                          nullptr)) {
        return std::string();
    }
    return Narrow(detail->DevicePath);
}

// Body of a string descriptor (after its 2-byte header) read from a hub port.
std::vector<BYTE> GetStringDescriptor(HANDLE hub, int port, UCHAR index, USHORT language)
{
    std::vector<BYTE> request(kRequestHeaderSize + kDescriptorDataSize, 0);
    const ULONG connection = static_cast<ULONG>(port);
    const USHORT value = static_cast<USHORT>(0x0300 | index);
    const USHORT length = static_cast<USHORT>(kDescriptorDataSize);
    std::memcpy(&request[0], &connection, 4);
    request[4] = 0x80;  // device to host
    request[5] = 6;     // GET_DESCRIPTOR
    std::memcpy(&request[6], &value, 2);
    std::memcpy(&request[8], &language, 2);
    std::memcpy(&request[10], &length, 2);
    DWORD returned = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request.data(),
                         static_cast<DWORD>(request.size()), request.data(), static_cast<DWORD>(request.size()),
                         &returned, nullptr)
        || returned < kRequestHeaderSize + 2) {
        return {};
    }
    // The descriptor's own length is the device's word; keep it inside what arrived.
    DWORD size = request[kRequestHeaderSize];
    if (size > returned - kRequestHeaderSize) {
        size = returned - kRequestHeaderSize;
    }
    if (size < 2) {
        return {};
    }
    const auto begin = request.begin() + kRequestHeaderSize + 2;
    return std::vector<BYTE>(begin, begin + (size - 2));
}

std::string StringOf(const std::vector<BYTE>& body)
{
    std::string text;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        text.push_back(static_cast<char>(body[i]));  // the low byte of each UTF-16 unit
    }
    return text;
}

void ReadHubStrings(HANDLE hub, int port, UsbInfo& info)
{
    std::vector<BYTE> connection(kConnectionInfoSize, 0);
    const ULONG index = static_cast<ULONG>(port);
    std::memcpy(connection.data(), &index, 4);
    DWORD returned = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, connection.data(), kConnectionInfoSize,
                         connection.data(), kConnectionInfoSize, &returned, nullptr)) {
        return;
    }
    const UCHAR manufacturer_index = connection[18];
    const UCHAR product_index = connection[19];
    const std::vector<BYTE> languages = GetStringDescriptor(hub, port, 0, 0);
    for (size_t i = 0; i + 1 < languages.size() && info.manufacturer.empty(); i += 2) {
        const USHORT language = static_cast<USHORT>(languages[i] | (languages[i + 1] << 8));
        info.manufacturer = StringOf(GetStringDescriptor(hub, port, manufacturer_index, language));
    }
    for (size_t i = 0; i + 1 < languages.size() && info.product.empty(); i += 2) {
        const USHORT language = static_cast<USHORT>(languages[i] | (languages[i + 1] << 8));
        info.product = StringOf(GetStringDescriptor(hub, port, product_index, language));
    }
}

}  // namespace

UsbInfo GetUsbInfo(const std::string& event, uint16_t vendor_filter)
{
    UsbInfo info;
    if (!ParseUsbEventIds(event, vendor_filter, info)) {
        return info;
    }
    const std::string key = UsbMatchKey(event);

    HDEVINFO devices = SetupDiGetClassDevsA(&kUsbDeviceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE) {
        FARROW_LOG(Loge, "INVALID_HANDLE_VALUE");
        return info;
    }
    bool found = false;
    std::string location;
    DEVINST parent = 0;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA interface_data{};
        interface_data.cbSize = sizeof(interface_data);
        if (!SetupDiEnumDeviceInterfaces(devices, nullptr, &kUsbDeviceClass, i, &interface_data)) {
            break;
        }
        const std::string path = InterfacePath(devices, interface_data);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        std::vector<BYTE> location_buffer(kLocationBufferSize + sizeof(wchar_t), 0);
        if (path.empty() || !SetupDiEnumDeviceInfo(devices, i, &device)
            || !SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_LOCATION_INFORMATION, nullptr,
                                                  location_buffer.data(), kLocationBufferSize, nullptr)) {
            break;
        }
        DEVINST device_parent = 0;
        CM_Get_Parent(&device_parent, device.DevInst, 0);
        if (!key.empty() && path.find(key) != std::string::npos) {
            info.serial = GetSerialName(path);
            location = Narrow(reinterpret_cast<const wchar_t*>(location_buffer.data()));
            info.port = location;
            parent = device_parent;
            found = true;
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    if (!found) {
        FARROW_LOG(Loge, "get hub index error");
        return info;
    }

    HDEVINFO hubs = SetupDiGetClassDevsA(&kUsbHubClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hubs == INVALID_HANDLE_VALUE) {
        FARROW_LOG(Loge, "INVALID_HANDLE_VALUE");
        return info;
    }
    bool hub_found = false;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA hub_device{};
        hub_device.cbSize = sizeof(hub_device);
        if (!SetupDiEnumDeviceInfo(hubs, i, &hub_device)) {
            break;
        }
        if (hub_device.DevInst != parent) {
            continue;
        }
        hub_found = true;
        SP_DEVICE_INTERFACE_DATA interface_data{};
        interface_data.cbSize = sizeof(interface_data);
        if (!SetupDiEnumDeviceInterfaces(hubs, &hub_device, &kUsbHubClass, 0, &interface_data)) {
            break;
        }
        const std::string hub_path = InterfacePath(hubs, interface_data);
        HANDLE hub = CreateFileA(hub_path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (hub != INVALID_HANDLE_VALUE) {
            ReadHubStrings(hub, ParsePortNumber(location), info);
            CloseHandle(hub);
        }
        break;
    }
    if (!hub_found) {
        FARROW_LOG(Loge, "get hub index error");
    }
    SetupDiDestroyDeviceInfoList(hubs);
    return info;
}

}  // namespace dongle
