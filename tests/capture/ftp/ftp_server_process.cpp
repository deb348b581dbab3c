/*
 * Starts the Python FTP server script as a child process, reads the port it prints, and ends the
 * child again. The child's standard output goes to a pipe. The constructor blocks until a full
 * line arrives, the pipe ends, or 30 seconds pass with no data. If that yields no port in 1 to
 * 65535, port_ stays 0 and Running() reports false. The destructor signals and reaps the child
 * whenever the spawn succeeded, even if no port was read.
 */
#include "ftp_server_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

extern char** environ;

FtpServerProcess::FtpServerProcess(const std::string& script, const std::string& root)
{
    int out[2];
    if (pipe(out) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const char* argv[] = {"/usr/bin/python3", script.c_str(), root.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed so the child holds the only one; once the child exits, read
    // returns 0 instead of the loop waiting out the poll.
    close(out[1]);
    if (rc != 0) {
        pid_ = -1;
        close(out[0]);
        return;
    }
    // The server prints its port once it listens; python may take a while to start.
    std::string line;
    struct pollfd p = {out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const long port = std::strtol(line.c_str(), nullptr, 10);
    if (port > 0 && port < 65536) {
        port_ = static_cast<std::uint16_t>(port);
    }
}

FtpServerProcess::~FtpServerProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}
