// Windows device notifications: a hidden window registered for HID interface
// arrival and removal, with its message loop on the monitor thread. Wake
// closes the window synchronously; its destruction posts the quit message.
// clang-format off
#include <windows.h>
#include <dbt.h>
// mingw-w64's HID headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#include <map>
#include <mutex>
#include <string>

#include "client/usb_event_monitor/usb_event_parse.h"
#include "client/usb_event_monitor/usb_event_source.h"
#include "client/usb_event_monitor/windows/hid_interfaces.h"
#include "common/farrow_log.h"

namespace dongle {

namespace {

const char kClassName[] = "windows_dongle_monitor";

// Window -> the callback that serves it; the window procedure is a plain
// function and finds its monitor only here. Several monitors may run at once,
// so the map has a lock; callbacks run outside it.
std::mutex g_registry_mutex;
std::map<HWND, UsbEventSource::Callback> g_registry;

std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

UsbEventSource::Callback CallbackOf(HWND window)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const auto it = g_registry.find(window);
    return it != g_registry.end() ? it->second : UsbEventSource::Callback();
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
    } else if (message == WM_DEVICECHANGE && lparam != 0) {
        // The window is an ANSI one (its class is), so interface names arrive narrow.
        const std::string text =
            DeviceChangeText(static_cast<uint32_t>(wparam), reinterpret_cast<const uint8_t*>(lparam));
        if (!text.empty()) {
            const UsbEventSource::Callback callback = CallbackOf(window);
            if (callback) {
                callback(text);
            }
        }
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

class WindowEventSource final : public UsbEventSource {
public:
    ~WindowEventSource() override;
    bool Open(const Callback& callback) override;
    void ReportPresent(const Callback& callback) override;
    void Loop() override;
    void Wake() override;

private:
    HWND window_ = nullptr;
    HDEVNOTIFY notification_ = nullptr;
};

WindowEventSource::~WindowEventSource()
{
    if (notification_ != nullptr) {
        UnregisterDeviceNotification(notification_);
    }
}

bool WindowEventSource::Open(const Callback& callback)
{
    GUID hid_class{};
    HidD_GetHidGuid(&hid_class);
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = WindowProcedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kClassName;
    // The class outlives a stopped monitor; a restart finds it registered.
    if (RegisterClassA(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        FARROW_LOG(Loge, "register ClassA fail");
        return false;
    }
    window_ =
        CreateWindowExA(WS_EX_TOPMOST, kClassName, kClassName, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) {
        FARROW_LOG(Loge, "CreateWindowExW api call fail, error: {}", GetLastError());
        return false;
    }
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = hid_class;
    notification_ = RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notification_ == nullptr) {
        FARROW_LOG(Loge, "regist device notify fail");
    }
    if (callback) {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        g_registry[window_] = callback;
    }
    return true;
}

void WindowEventSource::ReportPresent(const Callback& callback)
{
    for (const HidInterface& present : PresentHidInterfaces()) {
        callback("present" + Lower(present.path));
    }
}

void WindowEventSource::Loop()
{
    MSG message{};
    for (;;) {
        const BOOL rc = GetMessageA(&message, nullptr, 0, 0);
        if (rc == 0) {
            return;
        }
        if (rc == -1) {
            FARROW_LOG(Loge, "get window message fial, there may be a serious bug");
            return;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void WindowEventSource::Wake()
{
    if (window_ == nullptr) {
        return;
    }
    SendMessageA(window_, WM_CLOSE, 0, 0);
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_registry.erase(window_);
}

}  // namespace

std::unique_ptr<UsbEventSource> CreateUsbEventSource()
{
    return std::make_unique<WindowEventSource>();
}

}  // namespace dongle
