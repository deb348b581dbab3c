// clang-format off
#include <windows.h>
#include <hidsdi.h>
#include <setupapi.h>
// clang-format on

#include "client/usb_event_monitor/windows/hid_interfaces.h"
#include "common/farrow_log.h"

namespace dongle {

std::vector<HidInterface> PresentHidInterfaces()
{
    std::vector<HidInterface> out;
    GUID hid_class{};
    HidD_GetHidGuid(&hid_class);
    HDEVINFO list = SetupDiGetClassDevsA(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        FARROW_LOG(Loge, "INVALID_HANDLE_VALUE");
        return out;
    }
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof(interface_data);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &hid_class, index, &interface_data); ++index) {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailA(list, &interface_data, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            continue;
        }
        std::vector<BYTE> buffer(needed, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (SetupDiGetDeviceInterfaceDetailA(list, &interface_data, detail, needed, nullptr, &device)) {
            out.push_back({detail->DevicePath, device.DevInst});
        }
    }
    SetupDiDestroyDeviceInfoList(list);
    return out;
}

}  // namespace dongle
