/*
 * Runs a program to completion with fork and execvp, feeds it input on stdin, collects its stdout
 * and stderr, and returns those texts with the exit code. One poll loop serves all three pipes, so
 * writing input and reading output go on together. ToHex renders bytes as lowercase hex text.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace testsupport {

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& extra_env, const std::string& cwd)
{
    ProcessResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        // If a pipe cannot be created, result is returned as default-constructed, without starting
        // anything.
        return result;
    }
    const pid_t pid = fork();
    // In the child, dup2 puts the pipe ends on fds 0, 1 and 2. These copies lack O_CLOEXEC, while
    // the originals close at exec.
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        for (const std::string& kv : extra_env) {
            // Each entry is "NAME=value" and, since this runs after fork, changes only the child's
            // environment.
            putenv(const_cast<char*>(kv.c_str()));
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Exit code 127 reports a failed chdir or exec.
        _exit(127);
    }
    // The parent closes the child's ends, so its reads reach end of file once the child's copies
    // are closed.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    size_t written = 0;
    // Non-blocking writes put in only what fits in the pipe, so the loop never blocks on stdin.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    // Empty input closes stdin at once, so the child sees end of input straight away.
    if (input.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    int open_reads = 2;
    char buf[65536];
    while (open_reads > 0) {
        // The stdin entry is last in fds, so leaving it out once closed only means polling two
        // entries.
        const int nfds = in_pipe[1] >= 0 ? 3 : 2;
        if (poll(fds, nfds, -1) < 0) {
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // POLLHUP is included so end of file is read as 0 and the stream is counted closed.
            // The loop ends when both are closed.
            if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP))) {
                const ssize_t n = read(fds[k].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[k].fd);
                    fds[k].fd = -1;
                    --open_reads;
                } else {
                    (k == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
        if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            // stdin is closed after the last byte or a failed write, so the child sees end of
            // input.
            if (n < 0 || written == input.size()) {
                close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
    }
    if (in_pipe[1] >= 0) {
        close(in_pipe[1]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // Two digits per byte, high nibble first: the byte 0x1f becomes "1f".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace testsupport
