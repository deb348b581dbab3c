/*
 * Spawns a child with its stdout and stderr on two pipes and collects what it writes into
 * out_text_ and err_text_. The pipes are only read while WaitFor, WaitExit or Reap call ReadSome,
 * so output waits in the pipes between those calls. Interrupt and WaitExit end the child. Reap
 * then drains the remaining output and turns the wait status into an exit code. The destructor
 * kills and waits for a child still held in pid_.
 */
#include "piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace testsupport {

PipedChild::PipedChild(std::vector<std::string> argv)
{
    int out[2];
    int err[2];
    // O_CLOEXEC keeps every pipe end out of the child except the dup2 copies on fds 1 and 2, which
    // lose that flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // Once the parent has closed its write ends, only the child holds them, so reads see end of
    // file after the child closes its output.
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

PipedChild::~PipedChild()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
}

bool PipedChild::WaitFor(const std::string& text, bool on_stderr, std::chrono::milliseconds limit)
{
    // seen is a reference, so text that ReadSome appends shows up in the next loop test.
    const std::string& seen = on_stderr ? err_text_ : out_text_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Each poll waits at most 200 ms and never past the deadline: with 350 ms left it waits
        // 200 ms, then about 150 ms.
        ReadSome(static_cast<int>(std::min<int64_t>(left.count(), 200)));
    }
    return true;
}

int PipedChild::Interrupt()
{
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return Reap(status);
}

int PipedChild::WaitExit(std::chrono::milliseconds limit)
{
    if (pid_ <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG reaps the child only if it has exited. Otherwise ReadSome(100) reads output and
        // also serves as the pause between checks.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            return Reap(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            Reap(0);
            // The child is killed and reaped, and Reap(0) still drains its last output before -2
            // is returned.
            return -2;
        }
        ReadSome(100);
    }
}

int PipedChild::Reap(int status)
{
    pid_ = -1;
    // Reads until a 100 ms poll brings no data, so output written just before the exit ends up in
    // the strings.
    while (ReadSome(100)) {
    }
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PipedChild::ReadSome(int limit_ms)
{
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // A timeout or a poll error counts as no data.
    if (::poll(fds, 2, limit_ms) <= 0) {
        return false;
    }
    bool got = false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        // At end of file poll reports POLLHUP; read then returns 0 and nothing is appended.
        if (fds[i].revents != 0) {
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                (i == 0 ? out_text_ : err_text_).append(buffer, static_cast<size_t>(n));
                got = true;
            }
        }
    }
    return got;
}

}  // namespace testsupport
