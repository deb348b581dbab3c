/*
 * Runs a shell command under a time limit and returns what it printed. /bin/sh -c is spawned in
 * its own process group with stdout and stderr on one pipe. The pipe is read in poll slices until
 * output ends or the deadline passes, the whole group is killed when time runs out, and the shell
 * is then reaped. An empty string comes back both when the pipe or spawn fails and when the
 * command printed nothing.
 */
#include "utils/run_cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/farrow_log.h"

extern char** environ;

namespace dongle {

std::string RunCmd(const std::string& command, std::chrono::milliseconds limit)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        FARROW_LOG(Loge, "CreatePipe failed ({}).\n", errno);
        return std::string();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the write end as stdout and stderr; O_CLOEXEC drops the originals.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A group of its own, so a time-out kills whatever the shell started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Process group 0 makes the child the leader of a new group whose id is its pid, which is why
    // kill(-pid) reaches the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);

    // posix_spawn takes non-const char* arguments, hence the modifiable copy.
    std::string shell_command = command;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), shell_command.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        std::printf("CreateProcess failed (%d).\n", rc);
        return std::string();
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    char buffer[4095];
    bool killed = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 && !killed) {
            FARROW_LOG(Loge, "command [{}] still runs after {} ms, killed", command, limit.count());
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        // Once killed, what is still buffered is read; a writer that escaped the group
        // does not hold the call.
        pollfd fd = {fds[0], POLLIN, 0};
        // Each wait lasts at most one second, less near the deadline: with 250 ms left the call is
        // poll(250).
        const int ready = ::poll(&fd, 1, killed ? 100 : static_cast<int>(left < 1000 ? left : 1000));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (ready == 0 && killed)) {
            break;
        }
        if (ready == 0) {
            continue;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n > 0) {
            // Output beyond kRunCmdOutputLimit is still read but dropped, so the child never
            // stalls on a full pipe.
            if (output.size() < kRunCmdOutputLimit) {
                output.append(buffer, std::min(static_cast<size_t>(n), kRunCmdOutputLimit - output.size()));
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // n == 0 means every writer has closed its end.
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    if (!killed) {
        // The output ended; the shell gets what is left of the limit to exit.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                FARROW_LOG(Loge, "command [{}] still runs after {} ms, killed", command, limit.count());
                ::kill(-pid, SIGKILL);
                break;
            }
            ::usleep(10000);
        }
    }
    // The shell is reaped in every case, retrying when a signal interrupts the wait; its exit
    // status is not used.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

std::vector<std::string> HostNetworkCommands()
{
    return {"ip addr", "ip link"};
}

}  // namespace dongle
