// Throughput of a file transfer to a dongle: SocketSession::SendFile (1 MiB chunks, each
// answered by the dongle, start and end packages with size and MD5) to the virtual
// dongle's TLS package server on loopback, against openssl s_client streaming the same
// bytes to openssl s_server, which stores them too. Runs alternate, so both see the same
// machine; the best run of each counts.
//
// Usage: bench_socket_send_file [--size-mb N] [--runs R] [--server HOST:PORT --server-data DIR]
//   --server: use a package server started by hand (e.g. under a profiler) instead of
//   starting one; --server-data is its data folder (for the check of the stored file).
//
// Ends with a failure when it has no result within two minutes plus a minute a run
// for each 64 MiB.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/socket_session/socket_session.h"
#include "common/network/tcp_client.h"
#include "fennic/fennic.h"
#include "time_limit.h"
#include "utils/package_checks.h"
#include "virtual_dongle_child.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kDongleAddress[] = "127.0.14.90";
constexpr char kOpensslAddress[] = "127.0.14.91";

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

bool MakeFile(const std::string& path, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    unsigned state = 12345;
    for (char& b : block) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 16);
    }
    for (size_t left = size; left > 0;) {
        const size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
        // Vary the blocks a little so no layer can shortcut repeats.
        block[left % block.size()] ^= 0x5a;
    }
    return static_cast<bool>(out);
}

int FreePort(const char* address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    socklen_t len = sizeof(addr);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// Starts argv with the given standard input and output descriptors.
pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One openssl stream of the file: s_server stores what arrives, s_client sends the file and
// closes at its end. Seconds from the client's start until the server has everything and ends.
double OpensslRun(const std::string& file, size_t size, const std::string& cert, const std::string& key,
                  const std::string& work)
{
    const int port = FreePort(kOpensslAddress);
    const std::string received = work + "/openssl_received";
    int stdin_pipe[2];
    if (port < 0 || ::pipe2(stdin_pipe, O_CLOEXEC) != 0) {
        return -1;
    }
    const int server_out = ::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // s_server ends when its standard input does: the pipe stays open until it is done.
    const pid_t server =
        Spawn({"openssl", "s_server", "-accept", std::string(kOpensslAddress) + ":" + std::to_string(port), "-cert",
               cert, "-key", key, "-naccept", "1"},
              stdin_pipe[0], server_out);
    ::close(stdin_pipe[0]);
    ::close(server_out);
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
        ready = ReadAll(received).find("ACCEPT") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int file_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    const pid_t client =
        Spawn({"openssl", "s_client", "-connect", std::string(kOpensslAddress) + ":" + std::to_string(port), "-quiet",
               "-no_ign_eof", "-nocommands"},
              file_fd, null_fd);
    int status = 0;
    ::waitpid(client, &status, 0);
    ::waitpid(server, &status, 0);
    const double seconds = Seconds(Clock::now() - start);
    ::close(stdin_pipe[1]);
    ::close(file_fd);
    ::close(null_fd);
    const size_t stored = fs::file_size(received);
    fs::remove(received);
    if (!ready || stored < size) {
        std::fprintf(stderr, "openssl run incomplete: %zu of %zu bytes stored\n", stored, size);
        return -1;
    }
    return seconds;
}

// CPU seconds (user + system) a process has used so far; -1 when it cannot be read.
double ProcessCpuSeconds(long pid)
{
    if (pid <= 0) {
        return -1;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct SessionRun {
    double seconds = -1;
    double digest_seconds = -1;  // the local MD5 that SendFile computes before the transfer
    double own_cpu = -1;         // this process, all threads, during SendFile
    double server_cpu = -1;      // the package server's process during SendFile
};

SessionRun SessionRunOnce(asio::io_context& io, const std::string& address, uint16_t port, const std::string& dir,
                          size_t size, const std::string& stored_path, long server_pid)
{
    SessionRun run;
    auto client = std::make_shared<dongle::TcpClient>(io, dongle::CommunicationMode::Socket);
    if (!client->Connect(address, port, 10000)) {
        std::fprintf(stderr, "cannot connect to %s:%u\n", address.c_str(), port);
        return run;
    }
    dongle::SocketSession session(client);
    const auto digest_start = Clock::now();
    dongle::GetFileMd5(dir + "/bench.bin");
    run.digest_seconds = Seconds(Clock::now() - digest_start);
    const double own_before = OwnCpuSeconds();
    const double server_before = ProcessCpuSeconds(server_pid);
    const auto start = Clock::now();
    const dongle::Error result = session.SendFile(dir, "bench.bin:::/tmp/bench.bin");
    run.seconds = Seconds(Clock::now() - start);
    run.own_cpu = OwnCpuSeconds() - own_before;
    if (server_before >= 0) {
        run.server_cpu = ProcessCpuSeconds(server_pid) - server_before;
    }
    session.Disconnect();
    if (result.IsError()) {
        std::fprintf(stderr, "SendFile failed: %d %s\n", result.GetCode(), result.GetMessage().c_str());
        run.seconds = -1;
    } else if (!stored_path.empty() && fs::file_size(stored_path) != size) {
        std::fprintf(stderr, "the dongle stored %ju bytes\n", static_cast<uintmax_t>(fs::file_size(stored_path)));
        run.seconds = -1;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t size_mb = 64;
    int runs = 3;
    std::string server;
    std::string server_data;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size-mb" && i + 1 < argc) {
            size_mb = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else if (arg == "--server-data" && i + 1 < argc) {
            server_data = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--size-mb N] [--runs R] [--server HOST:PORT --server-data DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    bench::TimeLimit time_limit("bench_socket_send_file",
                                std::chrono::seconds(120 + 60 * std::max(runs, 1) * (1 + size_mb / 64)));
    time_limit.Stage("starting the package server");
    // Logging stays on (errors only): its cost is part of the library as shipped.
    setenv("FENNIC_SINKS", "console", 1);
    setenv("FENNIC_LEVEL", "error", 1);
    fennic::v3::Init("bench_socket_send_file");

    std::string pattern = (fs::temp_directory_path() / "bench-socket-XXXXXX").string();
    const std::string work = ::mkdtemp(pattern.data());
    const size_t size = size_mb * 1024 * 1024;
    if (!MakeFile(work + "/bench.bin", size)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }

    testsupport::VirtualDongleChild dongle;
    std::string address = kDongleAddress;
    uint16_t port = 0;
    std::string data_dir = server_data;
    if (server.empty()) {
        std::string error;
        if (!dongle.StartPackageServer(kDongleAddress, {}, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        port = dongle.PackagePort();
        data_dir = dongle.DataDir();
    } else {
        address = server.substr(0, server.rfind(':'));
        port = static_cast<uint16_t>(std::atoi(server.c_str() + server.rfind(':') + 1));
    }
    // s_server gets the same kind of certificate as the dongle's (P-256, signed by the test CA).
    const std::string cert = data_dir + "/package_server_cert.pem";
    const std::string key = data_dir + "/package_server_key.pem";
    const std::string stored = data_dir.empty() ? std::string() : data_dir + "/rootfs/tmp/bench.bin";

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work_guard(io.get_executor());
    std::thread io_thread([&io] {
        // As the update client names its socket thread; a profiler can pick it out.
        fennic::v3::SetCurrentThreadName("dongleTcp");
        io.run();
    });

    time_limit.Stage("sending");
    double best_session = 1e9;
    double best_openssl = 1e9;
    double digest = 0;
    for (int r = 0; r < runs; ++r) {
        // The dongle answers 3106 (same file) to a second copy: take it away first.
        if (!stored.empty()) {
            fs::remove(stored);
        }
        const SessionRun ours = SessionRunOnce(io, address, port, work, size, stored, dongle.Pid());
        const double theirs = OpensslRun(work + "/bench.bin", size, cert, key, work);
        if (ours.seconds < 0 || theirs < 0) {
            work_guard.reset();
            io.stop();
            io_thread.join();
            return 1;
        }
        std::printf(
            "run %d: SocketSession::SendFile %.3f s (CPU: ours %.3f s, of it local MD5 %.3f s; package server %.3f s), "
            "openssl s_client->s_server %.3f s\n",
            r + 1, ours.seconds, ours.own_cpu, ours.digest_seconds, ours.server_cpu, theirs);
        if (ours.seconds < best_session) {
            best_session = ours.seconds;
            digest = ours.digest_seconds;
        }
        best_openssl = std::min(best_openssl, theirs);
    }
    work_guard.reset();
    io.stop();
    io_thread.join();
    fs::remove_all(work);

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("\n%zu MiB, best of %d runs each:\n", size_mb, runs);
    std::printf("  SocketSession::SendFile -> virtual dongle: %8.1f MiB/s (%.3f s, of which local MD5 %.3f s)\n",
                mib / best_session, best_session, digest);
    std::printf("  openssl s_client -> s_server:             %8.1f MiB/s (%.3f s)\n", mib / best_openssl, best_openssl);
    std::printf("  ratio (goal >= 0.7):                      %8.2f\n", best_openssl / best_session);
    return 0;
}
