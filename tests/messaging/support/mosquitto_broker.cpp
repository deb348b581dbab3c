/*
 * Runs a real mosquitto broker as a child process, with its config, password file and log in a
 * private temporary directory. Start writes the files, launches the broker and polls until its
 * port accepts connections. When the broker fails on a freshly picked port, Start retries with a
 * new port. After a successful start the port is kept, so Stop then Start brings the broker back
 * on the same address.
 */
#include "support/mosquitto_broker.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "support/net_wait.h"

namespace testsupport {
namespace {

constexpr const char* kBroker = "/usr/sbin/mosquitto";
constexpr const char* kPasswd = "/usr/bin/mosquitto_passwd";
constexpr const char* kUser = "root";
constexpr const char* kPassword = "lumenhollowcrest";

// The process id plus a per-process counter keeps directories of brokers in this run and in
// parallel runs apart. A leftover directory of the same name is removed first.
std::filesystem::path MakeTempDir()
{
    static std::atomic<int> counter{0};
    std::filesystem::path dir = std::filesystem::temp_directory_path()
                                / ("marlix-broker-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

MosquittoBroker::MosquittoBroker(std::string address) : address_(std::move(address)), dir_(MakeTempDir()) {}

MosquittoBroker::~MosquittoBroker()
{
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool MosquittoBroker::WriteFiles()
{
    const auto passwd = dir_ / "passwd";
    {
        ChildProcess tool;
        if (!tool.Start({kPasswd, "-c", "-b", passwd.string(), kUser, kPassword}, (dir_ / "passwd.log").string())) {
            return false;
        }
        // The tool gets up to 500 polls of 10 ms, about 5 s, to finish. Its exit status is not
        // read.
        for (int i = 0; i < 500 && tool.Running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::ofstream conf(dir_ / "mosquitto.conf");
    conf << "listener " << port_ << " " << address_ << "\n"
         << "allow_anonymous false\n"
         << "password_file " << passwd.string() << "\n"
         << "persistence false\n"
         // Keep the files readable after a start as root.
         << "user root\n"
         << "log_type all\n";
    // The password file existing is the only check that the tool succeeded.
    return conf.good() && std::filesystem::exists(passwd);
}

bool MosquittoBroker::Start()
{
    // A port picked free can be taken before the broker binds it; try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // first is true when this attempt picks the port. After a Stop, port_ is still set and is
        // reused.
        const bool first = port_ == 0;
        if (first) {
            port_ = FreeLoopbackPort(address_);
        }
        if (!WriteFiles()) {
            return false;
        }
        if (!process_.Start({kBroker, "-c", (dir_ / "mosquitto.conf").string()}, (dir_ / "broker.log").string())) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls in 100 ms slices until the port answers, the 10 s deadline passes or the broker
        // exits.
        while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
            if (WaitForPort(address_, port_, std::chrono::milliseconds(100))) {
                return true;
            }
        }
        process_.Kill();
        if (!first) {
            // The old port is still held (TIME_WAIT is fine for mosquitto, so
            // something else took it); give it a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } else {
            // Clearing port_ makes the next attempt pick a fresh port.
            port_ = 0;
        }
    }
    return false;
}

void MosquittoBroker::Stop()
{
    process_.Terminate();
}

std::string MosquittoBroker::Output() const
{
    std::ifstream in(dir_ / "broker.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
