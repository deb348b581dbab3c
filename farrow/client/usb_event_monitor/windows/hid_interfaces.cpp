// clang-format off
#include <windows.h>
// mingw-w64's HID headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include <setupapi.h>
// clang-format on

#include "client/usb_event_monitor/windows/hid_interfaces.h"
#include "common/farrow_log.h"
#include "utils/windows/utf16.h"

namespace dongle {

namespace {

// Interface paths are short; a detail record claiming more is skipped.
constexpr DWORD kDetailLimit = 4096;

}  // namespace

std::vector<HidInterface> PresentHidInterfaces()
{
    std::vector<HidInterface> out;
    GUID hid_class{};
    HidD_GetHidGuid(&hid_class);
    HDEVINFO list = SetupDiGetClassDevsW(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        FARROW_LOG(Loge, "INVALID_HANDLE_VALUE");
        return out;
    }
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof(interface_data);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &hid_class, index, &interface_data); ++index) {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailW(list, &interface_data, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || needed > kDetailLimit) {
            continue;
        }
        std::vector<BYTE> buffer(needed + sizeof(wchar_t), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        // The device comes from the same call as the path, so the two always match.
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (SetupDiGetDeviceInterfaceDetailW(list, &interface_data, detail, needed, nullptr, &device)) {
            out.push_back({win::Utf8(detail->DevicePath), device.DevInst});
        }
    }
    SetupDiDestroyDeviceInfoList(list);
    return out;
}

}  // namespace dongle
