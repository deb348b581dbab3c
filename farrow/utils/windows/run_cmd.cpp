#include "utils/run_cmd.h"

#include <windows.h>

#include <cstdio>

#include "common/farrow_log.h"
#include "utils/windows/utf16.h"

namespace dongle {

std::string RunCmd(const std::string& command)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
        FARROW_LOG(Loge, "CreatePipe failed ({}).\n", ::GetLastError());
        return std::string();
    }
    // Only the write end goes to the child; with the read end too, the pipe would never end.
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    std::wstring command_line = win::Wide(command);  // CreateProcessW may write into it
    const BOOL started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    if (!started) {
        std::printf("CreateProcess failed (%lu).\n", ::GetLastError());
        ::CloseHandle(read_end);
        return std::string();
    }

    std::string output;
    char buffer[4095];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        output.append(buffer, got);
    }
    ::CloseHandle(read_end);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return output;
}

std::vector<std::string> HostNetworkCommands()
{
    return {"ipconfig /all", "netsh interface show interface"};
}

}  // namespace dongle
