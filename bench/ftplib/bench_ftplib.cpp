// Throughput of ftplib::Get against curl, both fetching the same file from one
// pyftpdlib server on 127.0.0.1, interleaved so that both see the same machine.
//
// Usage: bench_ftplib [--size-mb N] [--runs R]
// Ends with a failure when it has no result within a minute plus 20 s a run for each
// 100 MiB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cpp/logget/ftplib.h"
#include "ftp_server_process.h"
#include "time_limit.h"

// Lets the spawned curl inherit this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Gives -1 when stat fails, which never equals a requested size, so a missing output counts as
// short.
long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Writes size bytes by repeating one 1 MiB block of linear congruential bytes unchanged; the last
// write may be shorter, e.g. 2.5 MiB gives writes of 1, 1 and 0.5 MiB. A short fwrite closes the
// file and fails; otherwise fclose's result decides.
bool MakeFile(const std::string& path, long long size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    std::vector<unsigned char> block(1 << 20);
    unsigned state = 12345;
    for (unsigned char& b : block) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    for (long long left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        left -= static_cast<long long>(n);
    }
    return std::fclose(f) == 0;
}

// Seconds; a session of -1 marks a failed run, which main checks.
struct Timing {
    double session = -1;   // connect, login, transfer, quit
    double transfer = -1;  // the file transfer alone
};

Timing RunOurs(const std::string& host, const std::string& out)
{
    // Removes the previous output so the size check only sees this run's file.
    unlink(out.c_str());
    Timing t;
    // Started before the ftplib object exists, so session covers connecting, login, the transfer
    // and Quit.
    const auto start = Clock::now();
    ftplib ftp;
    if (!ftp.Connect(host.c_str()) || !ftp.Login("anonymous", "")) {
        std::fprintf(stderr, "ftplib login failed: %s", ftp.LastResponse());
        // On any failure both fields stay -1.
        return t;
    }
    const auto get_start = Clock::now();
    if (!ftp.Get(out.c_str(), "/big.bin", ftplib::image, 0)) {
        std::fprintf(stderr, "ftplib get failed: %s", ftp.LastResponse());
        return t;
    }
    const auto get_end = Clock::now();
    ftp.Quit();
    // transfer spans Get alone; session also includes connect, login and Quit.
    t.transfer = std::chrono::duration<double>(get_end - get_start).count();
    t.session = std::chrono::duration<double>(Clock::now() - start).count();
    return t;
}

// curl reports its own phases: the transfer is what follows its pre-transfer
// commands, which matches the span of ftplib::Get closely enough.
Timing RunCurl(const std::string& host, const std::string& out)
{
    unlink(out.c_str());
    Timing t;
    const std::string url = "ftp://" + host + "/big.bin";
    // -s hides progress while -S still prints errors to stderr, which stays on the terminal; -o
    // keeps the file off standard output, so the pipe carries only the -w report of two times in
    // seconds.
    const char* argv[] = {"/usr/bin/curl", "-s",   "-S", "-o", out.c_str(), "-w", "%{time_pretransfer} %{time_total}",
                          url.c_str(),     nullptr};
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) {
        return t;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output and both original pipe
    // descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[1]);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so read returns 0 once curl exits and its copy closes.
    close(pipe_fd[1]);
    std::string report;
    char buf[128];
    ssize_t n;
    while (spawned == 0 && (n = read(pipe_fd[0], buf, sizeof(buf))) > 0) {
        report.append(buf, static_cast<std::size_t>(n));
    }
    close(pipe_fd[0]);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start curl: %s\n", std::strerror(spawned));
        return t;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // session is measured by this clock from spawn to reaping, so it includes curl's own startup.
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    double pre = 0;
    double total = 0;
    // A run fails on abnormal exit, a nonzero exit status or a report that is not two numbers.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(report.c_str(), "%lf %lf", &pre, &total) != 2) {
        std::fprintf(stderr, "curl failed with status %d\n", status);
        return t;
    }
    t.session = secs;
    // curl's total minus its pre-transfer time, e.g. the report "0.012 1.034" gives 1.022 s.
    t.transfer = total - pre;
    return t;
}

// Sorts a copy; an odd count gives the middle value, an even count the mean of the two middle
// ones, e.g. 1, 2, 3, 4 gives 2.5.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    long long size_mb = 100;
    int runs = 7;
    // Options are read in pairs; a trailing option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mb") == 0) {
            size_mb = std::atoll(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::atoi(argv[i + 1]);
        }
    }
    const long long size = size_mb * 1024 * 1024;
    // runs + 1 counts the untimed warm-up round; the defaults allow 60 + 20 * 8 * 2 = 380 s.
    bench::TimeLimit time_limit(
        "bench_ftplib", std::chrono::seconds(60 + 20 * (std::max(runs, 0) + 1) * (1 + std::max(size_mb, 0LL) / 100)));
    time_limit.Stage("starting the FTP server and fetching");

    char tmpl[] = "/tmp/bench_ftplib.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    const std::string served = dir + "/served";
    // Only served is handed to the server, so the outputs in dir sit outside what it serves.
    mkdir(served.c_str(), 0755);
    const std::string source = served + "/big.bin";
    const std::string ours_out = dir + "/ours.bin";
    const std::string curl_out = dir + "/curl.bin";
    // rc carries a failure past the fetches so the cleanup below runs on every path once the
    // folder exists.
    int rc = 0;
    if (!MakeFile(source, size)) {
        std::fprintf(stderr, "cannot create %s\n", source.c_str());
        rc = 1;
    }

    std::vector<Timing> ours;
    std::vector<Timing> curl;
    if (rc == 0) {
        // The server object lives only in this block, so its lifetime ends before the files are
        // removed.
        FtpServerProcess server(FTPLIB_FIXTURE_DIR "/serve_ftp.py", served);
        if (!server.Running()) {
            std::fprintf(stderr, "pyftpdlib did not start\n");
            rc = 1;
        }
        // host is only used while rc is still 0.
        const std::string host = server.HostPort();
        // One untimed round warms the page cache and the server.
        if (rc == 0 && (RunOurs(host, ours_out).session < 0 || RunCurl(host, curl_out).session < 0)) {
            rc = 1;
        }
        for (int i = 0; rc == 0 && i < runs; ++i) {
            // Alternate who goes first so neither always follows the other.
            Timing a;
            Timing b;
            if (i % 2 == 0) {
                a = RunOurs(host, ours_out);
                b = RunCurl(host, curl_out);
            } else {
                b = RunCurl(host, curl_out);
                a = RunOurs(host, ours_out);
            }
            // Both outputs must have exactly the requested size; the first failure stops the
            // series, and main returns 1 after cleanup.
            if (a.session < 0 || b.session < 0 || FileSize(ours_out) != size || FileSize(curl_out) != size) {
                std::fprintf(stderr, "run %d: a transfer failed or came up short\n", i + 1);
                rc = 1;
                break;
            }
            ours.push_back(a);
            curl.push_back(b);
            std::printf("run %d: ftplib session %.3f s (transfer %.3f s), curl session %.3f s (transfer %.3f s)\n",
                        i + 1, a.session, a.transfer, b.session, b.transfer);
        }
    }
    unlink(source.c_str());
    unlink(ours_out.c_str());
    unlink(curl_out.c_str());
    rmdir(served.c_str());
    rmdir(dir.c_str());
    if (rc != 0) {
        return rc;
    }

    const double mb = static_cast<double>(size) / (1024.0 * 1024.0);
    // Pulls one field from each Timing through a pointer to member and takes its median, so the
    // same code serves both views.
    auto median_of = [](const std::vector<Timing>& v, double Timing::*field) {
        std::vector<double> x;
        for (const Timing& t : v) {
            x.push_back(t.*field);
        }
        return Median(x);
    };
    std::printf("file %.0f MiB, %d interleaved runs each, medians:\n", mb, runs);
    // One report line each for the whole session and for the transfer alone.
    const struct {
        const char* what;
        double Timing::*field;
    } views[] = {{"whole session", &Timing::session}, {"transfer only", &Timing::transfer}};
    for (const auto& v : views) {
        const double o = median_of(ours, v.field);
        const double c = median_of(curl, v.field);
        // The ratio is curl's time over ftplib's, which equals ftplib's rate over curl's: ftplib
        // at 1.10 s against curl at 1.00 s gives 0.91.
        std::printf(
            "%-13s ftplib %.3f s %7.1f MiB/s | curl %.3f s %7.1f MiB/s | ratio ftplib/curl %.2f (goal >= 0.9)\n",
            v.what, o, mb / o, c, mb / c, c / o);
    }
    return 0;
}
