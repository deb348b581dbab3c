// Windows: the network adapter whose device hangs below the same USB device as the
// dongle's HID interface (device tree: HID collection, USB interface, USB device), by
// its NetCfgInstanceId among the adapters; bound with IP_UNICAST_IF / IPV6_UNICAST_IF.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <devguid.h>
// clang-format on

#include <string>
#include <vector>

#include "client/usb_event_monitor/windows/hid_interfaces.h"
#include "common/network/link_interface.h"

namespace dongle {

namespace {

// A device's ancestors, nearest first, at most a few levels up.
std::vector<DEVINST> AncestorsOf(DEVINST device, int levels)
{
    std::vector<DEVINST> out;
    for (int i = 0; i < levels; ++i) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) {
            break;
        }
        out.push_back(parent);
        device = parent;
    }
    return out;
}

std::string InstanceId(DEVINST device)
{
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDA(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
        return std::string();
    }
    return id;
}

bool SameText(const std::string& a, const std::string& b)
{
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// The device instance of the HID interface path a dongle id names; 0 when absent.
DEVINST HidDeviceOf(const std::string& dongle_id)
{
    for (const HidInterface& present : PresentHidInterfaces()) {
        if (SameText(present.path, dongle_id)) {
            return present.device;
        }
    }
    return 0;
}

// The USB device (not one of its interfaces) above a HID device: the nearest ancestor
// whose instance id starts with USB\ and carries no &MI_.
DEVINST UsbDeviceAbove(DEVINST hid)
{
    for (DEVINST ancestor : AncestorsOf(hid, 4)) {
        const std::string id = InstanceId(ancestor);
        if (id.rfind("USB\\", 0) == 0 && id.find("&MI_") == std::string::npos) {
            return ancestor;
        }
    }
    return 0;
}

// The NetCfgInstanceId of the first network adapter device below usb; "" when none.
std::string AdapterBelow(DEVINST usb)
{
    HDEVINFO list = SetupDiGetClassDevsA(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    if (list == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    std::string config_id;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; config_id.empty() && SetupDiEnumDeviceInfo(list, index, &device); ++index) {
        bool below = false;
        for (DEVINST ancestor : AncestorsOf(device.DevInst, 3)) {
            below = below || ancestor == usb;
        }
        if (!below) {
            continue;
        }
        HKEY key = SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        char value[64] = {};
        DWORD size = sizeof(value) - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key, "NetCfgInstanceId", nullptr, &type, reinterpret_cast<BYTE*>(value), &size)
                == ERROR_SUCCESS
            && type == REG_SZ) {
            config_id = value;
        }
        RegCloseKey(key);
    }
    SetupDiDestroyDeviceInfoList(list);
    return config_id;
}

// The interface index of the adapter named by its NetCfgInstanceId; 0 when absent.
ULONG IndexOfAdapter(const std::string& config_id)
{
    ULONG size = 16 * 1024;
    std::vector<BYTE> buffer(size);
    ULONG rc =
        GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) {
        return 0;
    }
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (SameText(adapter->AdapterName, config_id)) {
            return adapter->IfIndex;
        }
    }
    return 0;
}

}  // namespace

std::string FindLinkInterface(const std::string& dongle_id)
{
    const DEVINST hid = HidDeviceOf(dongle_id);
    const DEVINST usb = hid != 0 ? UsbDeviceAbove(hid) : 0;
    const std::string config_id = usb != 0 ? AdapterBelow(usb) : std::string();
    const ULONG index = config_id.empty() ? 0 : IndexOfAdapter(config_id);
    return index != 0 ? std::to_string(index) : std::string();
}

std::error_code BindToLinkInterface(asio::ip::tcp::socket::native_handle_type socket, const std::string& link,
                                    bool ipv6)
{
    // The text is FindLinkInterface's; anything else is refused, not thrown over.
    DWORD index = 0;
    for (const char c : link) {
        if (c < '0' || c > '9' || index > 0xFFFFFFF) {
            return std::make_error_code(std::errc::invalid_argument);
        }
        index = index * 10 + static_cast<DWORD>(c - '0');
    }
    if (index == 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    int rc = 0;
    if (ipv6) {
        rc = setsockopt(socket, IPPROTO_IPV6, IPV6_UNICAST_IF, reinterpret_cast<const char*>(&index), sizeof(index));
    } else {
        // IPv4 wants the index in network byte order.
        const DWORD network_order = htonl(index);
        rc = setsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&network_order),
                        sizeof(network_order));
    }
    if (rc != 0) {
        return std::error_code(WSAGetLastError(), std::system_category());
    }
    return std::error_code();
}

}  // namespace dongle
