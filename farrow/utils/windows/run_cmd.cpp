// Windows RunCmd: the command as a hidden child in a job of its own, its output
// read from a pipe until it ends, within a time limit after which the whole job
// is killed; console programs write in the OEM code page, the result is UTF-8.
#include "utils/run_cmd.h"

#include <windows.h>

#include <chrono>
#include <cstdio>

#include "common/farrow_log.h"
#include "utils/windows/utf16.h"

namespace dongle {

namespace {

constexpr DWORD kPollMs = 20;

// Handles closed however the run ends.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    HANDLE* Out() { return &handle_; }
    void Reset()
    {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

std::string FromOemCodePage(const std::string& text)
{
    if (text.empty()) {
        return text;
    }
    const UINT code_page = ::GetOEMCP();
    const int size = ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return text;
    }
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return win::Utf8(wide);
}

}  // namespace

std::string RunCmd(const std::string& command, std::chrono::milliseconds limit)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!::CreatePipe(read_end.Out(), write_end.Out(), &inherit, 0)) {
        FARROW_LOG(Loge, "CreatePipe failed ({}).\n", ::GetLastError());
        return std::string();
    }
    // Only the write end goes to the child; with the read end too, the pipe would never end.
    ::SetHandleInformation(read_end.Get(), HANDLE_FLAG_INHERIT, 0);

    // Killing the job kills whatever the command started too, which would keep the pipe open.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.Get() != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end.Get();
    startup.hStdError = write_end.Get();
    PROCESS_INFORMATION started{};
    std::wstring command_line = win::Wide(command);  // CreateProcessW may write into it
    const BOOL ok = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
    write_end.Reset();
    if (!ok) {
        std::printf("CreateProcess failed (%lu).\n", ::GetLastError());
        return std::string();
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    if (job.Get() != nullptr && !::AssignProcessToJobObject(job.Get(), process.Get())) {
        job.Reset();  // killing the process alone is all that is left
    }
    ::ResumeThread(thread.Get());

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    char buffer[4095];
    bool killed = false;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(read_end.Get(), nullptr, 0, nullptr, &available, nullptr)) {
            break;  // every writer has gone
        }
        if (available > 0) {
            DWORD got = 0;
            const DWORD want = available < sizeof(buffer) ? available : static_cast<DWORD>(sizeof(buffer));
            if (!::ReadFile(read_end.Get(), buffer, want, &got, nullptr) || got == 0) {
                break;
            }
            if (output.size() < kRunCmdOutputLimit) {
                output.append(buffer,
                              got < kRunCmdOutputLimit - output.size() ? got : kRunCmdOutputLimit - output.size());
            }
            continue;
        }
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            FARROW_LOG(Loge, "command [{}] still runs after {} ms, killed", command, limit.count());
            if (job.Get() != nullptr) {
                ::TerminateJobObject(job.Get(), 1);
            } else {
                ::TerminateProcess(process.Get(), 1);
            }
            killed = true;
        }
        ::Sleep(kPollMs);
    }
    if (!killed && ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT) {
        // The output ended before the process did: it gets what is left of the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (::WaitForSingleObject(process.Get(), left.count() > 0 ? static_cast<DWORD>(left.count()) : 0)
            == WAIT_TIMEOUT) {
            FARROW_LOG(Loge, "command [{}] still runs after {} ms, killed", command, limit.count());
            ::TerminateProcess(process.Get(), 1);
        }
    }
    return FromOemCodePage(output);
}

std::vector<std::string> HostNetworkCommands()
{
    return {"ipconfig /all", "netsh interface show interface"};
}

}  // namespace dongle
