/*
 * Collects what the logger reports about a Windows machine into SystemFields, and gives the
 * executable path and the default log folder. Collect asks the system for one field at a time and
 * leaves a field untouched when its call fails or the answer fills its buffer; the display name
 * falls back to the logon name. UTF-16 answers become UTF-8 through Utf8.
 */
#include "windows_system_probe.h"

#define SECURITY_WIN32
#include <windows.h>

#include <secext.h>

#include "../cpu_brand.h"
#include "../utf16_text.h"
#include "../windows_facts.h"
#include "proc_address.h"

namespace fennic {

namespace {
std::string Utf8(const wchar_t* text, std::size_t length)
{
    // wchar_t is 16 bits on Windows, so the buffer is read as UTF-16 units; length counts units,
    // and the text needs no terminating NUL.
    return Utf16Text::ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
}

// GetVersionEx lies to programs without a manifest; RtlGetVersion does not.
std::string OsText()
{
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto rtl_get_version = ProcAddress::Find<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // When the entry is missing or returns a nonzero status, info stays zeroed and OsText ignores
    // it.
    const bool known = rtl_get_version && rtl_get_version(&info) == 0;
    return WindowsFacts::OsText(known, info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

std::string UserNameEx(EXTENDED_NAME_FORMAT format)
{
    wchar_t buf[256];
    ULONG size = 256;
    // On success size is the length without the NUL, so the longest name kept is 255 units; ""
    // stands for any failure.
    if (!GetUserNameExW(format, buf, &size) || size >= 256)
        return "";
    return Utf8(buf, size);
}
}  // namespace

SystemFields WindowsSystemProbe::Collect()
{
    SystemFields f;
    f.os = OsText();

    SYSTEM_INFO si = {};
    GetSystemInfo(&si);
    f.arch = WindowsFacts::ArchName(si.wProcessorArchitecture);

    wchar_t host[256];
    DWORD host_size = 256;
    if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, host, &host_size) && host_size < 256)
        f.hostname = Utf8(host, host_size);

    f.username = UserNameEx(NameDisplay);
    if (f.username.empty()) {
        wchar_t user[256];
        DWORD user_size = 256;
        // The size counts the terminating NUL.
        if (GetUserNameW(user, &user_size) && user_size > 0 && user_size <= 256)
            f.username = Utf8(user, user_size - 1);
    }
    f.account_name = UserNameEx(NameSamCompatible);

    f.cpu = CpuBrand::Read();

    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof(memory);
    if (GlobalMemoryStatusEx(&memory))
        f.total_memory_bytes = memory.ullTotalPhys;
    return f;
}

std::string WindowsSystemProbe::ExecutablePath()
{
    char buf[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    // A full buffer means a cut path, which names nothing.
    if (n == 0 || n >= MAX_PATH)
        return "";
    return std::string(buf, n);
}

std::string WindowsSystemProbe::DefaultLogDirectory(const EnvLookup& env, const std::string& app)
{
    return WindowsFacts::DefaultLogDirectory(env, app);
}

}  // namespace fennic
