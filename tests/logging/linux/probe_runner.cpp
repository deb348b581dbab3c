/*
 * Runs the probe binary at FENNIC_PROBE_PATH as a child via fork and execve, so the child sees
 * only the given environment strings. The child's stdout and stderr are redirected to files. Run
 * waits for the child and returns its exit code and both outputs. Start leaves the child running
 * with its output discarded until Stop kills and reaps it.
 */
#include "../probe_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "temp_dir.h"

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {
pid_t Spawn(const std::vector<std::string>& env, const std::vector<std::string>& steps, const std::string& out_path,
            const std::string& err_path)
{
    // argv[0] is the probe path itself, followed by the steps in order.
    std::vector<std::string> args{FENNIC_PROBE_PATH};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv, envp;
    // argv and envp point into the strings of args and env, which outlive execve. Both arrays end
    // with the nullptr that execve requires.
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // This runs only in the child: each file is created or truncated with mode 0600 and then
        // placed on descriptors 1 and 2.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve returns, that is when it fails; the child then exits with 127
        // without running the parent's cleanup.
        _exit(127);
    }
    return pid;
}
}  // namespace

int ProbeRunner::Start(const std::vector<std::string>& env, const std::vector<std::string>& steps)
{
    return Spawn(env, steps, "/dev/null", "/dev/null");
}

void ProbeRunner::Stop(int pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

ProbeRunner::Result ProbeRunner::Run(const std::vector<std::string>& env, const std::vector<std::string>& steps)
{
    TempDir io;
    const std::string out_path = io.Path() + "/out";
    const std::string err_path = io.Path() + "/err";
    Result result;
    pid_t pid = Spawn(env, steps, out_path, err_path);
    int status = 0;
    // exit_code stays -1 when fork failed, when waitpid failed, or when the child ended by a
    // signal. The outputs are read in any of these cases.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
}
