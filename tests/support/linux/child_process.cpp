/*
 * Runs a test's child program with posix_spawn, with its stdout and stderr appended to one file
 * and stdin read from /dev/null. pid_ holds the live child, or -1. Running checks without blocking
 * and clears pid_ once the child has been reaped. Terminate sends SIGTERM and waits about ten
 * seconds before calling Kill. Kill sends SIGKILL and reaps the child, and the destructor calls
 * Kill.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace testsupport {

ChildProcess::~ChildProcess()
{
    Kill();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& output_path)
{
    // A second Start while a child is still tracked fails, so one object holds at most one child.
    if (pid_ > 0 || argv.empty()) {
        return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_APPEND keeps earlier output in the file. fd 2 then becomes a copy of fd 1, so both streams
    // share one offset and interleave in write order.
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // args[0] is taken as a path as it stands, since posix_spawn does no PATH search.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    pid_ = pid;
    return true;
}

bool ChildProcess::Running()
{
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // waitpid returns the pid only once the child has ended and been reaped; pid_ is cleared then
    // so no later call waits on that pid again.
    if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::Terminate()
{
    if (pid_ <= 0) {
        return;
    }
    kill(static_cast<pid_t>(pid_), SIGTERM);
    // Give it ten seconds to leave in order, then stop waiting politely.
    for (int i = 0; i < 1000 && Running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
}

void ChildProcess::Kill()
{
    if (pid_ <= 0) {
        return;
    }
    kill(static_cast<pid_t>(pid_), SIGKILL);
    Reap();
}

void ChildProcess::Reap()
{
    int status = 0;
    // The blocking wait reaps the SIGKILLed child so it does not linger as a zombie.
    waitpid(static_cast<pid_t>(pid_), &status, 0);
    pid_ = -1;
}

}  // namespace testsupport
