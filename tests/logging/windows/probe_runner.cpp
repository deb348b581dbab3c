/*
 * Starts the probe program, found beside the running test executable, as a child process with a
 * chosen environment and arguments. Its stdin is NUL, and its stdout and stderr go to files or to
 * NUL. Spawn does the shared work: it quotes each argument, builds the environment block, opens
 * inheritable handles, creates the process and closes the parent's copies. Run waits up to
 * kRunLimitMs and then reads the two files from a temporary directory. Start leaves the child
 * running and returns only its id, which Stop later uses to terminate it.
 */
#include "../probe_runner.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "files.h"
#include "temp_dir.h"

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {
// A run that hangs is ended after this long.
constexpr DWORD kRunLimitMs = 120000;

// Quoted so that the C runtime's argument parser gives back the text unchanged.
std::string Quote(const std::string& arg)
{
    // Backslashes are counted, not copied, until the next character shows whether they precede a
    // quote.
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote; for example
        // a\"b becomes "a\\\"b".
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string ProbePath()
{
    char self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self, n);
    // Keeps the directory with its trailing separator. With no separator at all, npos + 1 wraps to
    // 0 and only FENNIC_PROBE_PATH remains.
    dir.erase(dir.find_last_of("\\/") + 1);
    return dir + FENNIC_PROBE_PATH;
}

// Windows needs SystemRoot to start its socket library, and the loader
// finds the program's libraries through PATH: both come from here unless given.
std::string EnvironmentBlock(std::vector<std::string> env)
{
    // The block replaces the child's whole environment, so these two names are copied from the
    // parent only when the caller gave neither. The match is case-insensitive, as Windows names
    // are.
    for (const char* name : {"SystemRoot", "PATH"}) {
        const std::string prefix = std::string(name) + "=";
        const bool given = std::any_of(env.begin(), env.end(), [&](const std::string& e) {
            return _strnicmp(e.c_str(), prefix.c_str(), prefix.size()) == 0;
        });
        const char* value = std::getenv(name);
        if (!given && value)
            env.push_back(prefix + value);
    }
    std::string block;
    for (const auto& e : env) {
        block += e;
        block += '\0';
    }
    // Each entry ends in a NUL and the block ends with one more.
    block += '\0';
    return block;
}

HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition)
{
    // The TRUE makes the handle inheritable, which lets the child receive it through STARTUPINFO.
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    // Shared read and write so other handles to the same path can be opened. CREATE_ALWAYS empties
    // an output file left from an earlier run.
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The child's process handle, or nullptr.
HANDLE Spawn(const std::vector<std::string>& env, const std::vector<std::string>& steps, const std::string& out_path,
             const std::string& err_path, DWORD* pid)
{
    const std::string exe = ProbePath();
    std::string cmd = Quote(exe);
    for (const auto& s : steps)
        cmd += " " + Quote(s);
    std::string block = EnvironmentBlock(env);
    HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = Inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = Inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    // The command line is passed as a writable buffer because CreateProcessA may change it in
    // place. Handle inheritance must be on for the standard handles to reach the child.
    const BOOL ok = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr, &si, &pi);
    // The child holds its own inherited copies, so the parent closes its handles whether or not
    // creation succeeded. A file that failed to open is skipped.
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    if (!ok)
        return nullptr;
    // Only the process handle is needed, for waiting and the exit code; the caller must close it.
    CloseHandle(pi.hThread);
    *pid = pi.dwProcessId;
    return pi.hProcess;
}
}  // namespace

int ProbeRunner::Start(const std::vector<std::string>& env, const std::vector<std::string>& steps)
{
    DWORD pid = 0;
    // Output goes to NUL, so a started probe's output is discarded.
    HANDLE process = Spawn(env, steps, "NUL", "NUL", &pid);
    if (!process)
        return -1;
    CloseHandle(process);
    return static_cast<int>(pid);
}

void ProbeRunner::Stop(int pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return;
    TerminateProcess(process, 1);
    // Waiting after termination means the process has exited before Stop returns. An id that no
    // longer opens is ignored.
    WaitForSingleObject(process, kRunLimitMs);
    CloseHandle(process);
}

ProbeRunner::Result ProbeRunner::Run(const std::vector<std::string>& env, const std::vector<std::string>& steps)
{
    TempDir io;
    const std::string out_path = io.Path() + "\\out";
    const std::string err_path = io.Path() + "\\err";
    Result result;
    DWORD pid = 0;
    HANDLE process = Spawn(env, steps, out_path, err_path, &pid);
    if (process) {
        DWORD code = 0;
        // On timeout the child is terminated and exit_code keeps its default, so a hung run cannot
        // pass for one that finished.
        if (WaitForSingleObject(process, kRunLimitMs) != WAIT_OBJECT_0)
            TerminateProcess(process, 1);
        else if (GetExitCodeProcess(process, &code))
            result.exit_code = static_cast<int>(code);
        CloseHandle(process);
    }
    // Read after the child has exited, so its writes to the files are complete.
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
}
