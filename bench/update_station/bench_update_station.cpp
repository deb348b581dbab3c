// The update station at work: N virtual HID dongles (the virtual dongle's HID face,
// each link throttled to the same rate) are plugged in (a umockdev testbed: they are
// found as present), then the update API updates them all from one package at once.
// Prints, for N = 1 and N = 4 in one run, the wall time from the start until every
// dongle is done and the ratio of the two (goal: at most 1.3), and the CPU time of the
// program per dongle. The bridges that play the emulated hidraw nodes run in a child
// process, so the program's CPU time is the station's own.
//
//   bench_update_station [--mib N] [--rate BYTES_PER_S]
//
// It runs itself under umockdev-wrapper when it is not already. Each run ends with a
// failure when its dongles are not all done within 60 s plus three times the transfer
// time it needs at the link rate (saying how many were found), and the whole benchmark
// within the sum of those plus two minutes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "farrow_api/update_api.h"
#include "fennic/fennic.h"
#include "hid_node_bridge.h"
#include "time_limit.h"
#include "updating_listener.h"
#include "usb_testbed.h"
#include "virtual_dongle_child.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bridge mode (the child): relays each FD:SOCKET pair until its standard input closes.
int RunBridges(int argc, char** argv)
{
    std::vector<std::unique_ptr<farrow_test::HidNodeBridge>> bridges;
    for (int i = 2; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto colon = pair.find(':');
        bridges.push_back(std::make_unique<farrow_test::HidNodeBridge>(std::atoi(pair.substr(0, colon).c_str()),
                                                                       pair.substr(colon + 1)));
        if (!bridges.back()->Connected()) {
            std::fprintf(stderr, "bridge: cannot reach %s\n", pair.c_str());
            return 1;
        }
    }
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

struct RunResult {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
};

// What a run may take: its dongles' transfers one after the other when they go one
// at a time, side by side otherwise, three times over, plus a minute to find them.
std::chrono::seconds RunLimit(int count, size_t max_parallel, size_t mib, uint64_t rate)
{
    const int rounds = max_parallel == 1 ? count : 1;
    const double transfer = static_cast<double>(mib) * 1024 * 1024 / static_cast<double>(std::max<uint64_t>(rate, 1));
    return std::chrono::seconds(60 + static_cast<long long>(3 * rounds * transfer));
}

RunResult RunStation(int count, size_t max_parallel, uint64_t rate, std::chrono::seconds limit, const std::string& work,
                     const std::string& package, const std::string& payload, const char* self)
{
    RunResult result;
    std::vector<std::unique_ptr<testsupport::VirtualDongleChild>> dongles;
    for (int i = 0; i < count; ++i) {
        auto dongle = std::make_unique<testsupport::VirtualDongleChild>();
        std::string error;
        const std::string socket = work + "/n" + std::to_string(count) + "-" + std::to_string(i) + ".sock";
        if (!dongle->Start("127.0.13." + std::to_string(210 + i),
                           {"--no-mqtt", "--no-ftp", "--hid-socket", socket, "--hid-rate", std::to_string(rate)},
                           &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return result;
        }
        dongles.push_back(std::move(dongle));
    }
    farrow_test::UsbTestbed testbed;
    std::vector<std::string> bridge_args = {self, "--bridge"};
    for (int i = 0; i < count; ++i) {
        farrow_test::UsbHidSpec spec;
        spec.manufacturer = "ZUZ;DX40;hid";
        spec.port = "1-" + std::to_string(3 + i);
        spec.serial = "station" + std::to_string(i);
        spec.interfaces = {{0, 3 + i, 2}};  // a dongle's HID interface: two collections
        testbed.Add(spec);
        const int fd = testbed.DeviceFd(3 + i);
        ::fcntl(fd, F_SETFD, 0);  // the bridge process inherits it
        bridge_args.push_back(std::to_string(fd) + ":" + dongles[i]->ReadyField("hid"));
    }
    int feed[2];
    if (::pipe(feed) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    posix_spawn_file_actions_addclose(&actions, feed[1]);
    std::vector<char*> argv;
    for (std::string& arg : bridge_args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t bridges = -1;
    const int spawned = posix_spawn(&bridges, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(feed[0]);
    if (spawned != 0) {
        ::close(feed[1]);
        return result;
    }

    const double cpu_start = CpuSeconds();
    const auto start = Clock::now();
    std::map<std::string, dongle::Error> results;
    {
        dongle::DongleUpdateApi api;
        api.SetMaxParallel(max_parallel);
        auto station = std::make_shared<farrow_test::UpdatingListener>(&api, package);
        api.SetManufacturers({"ZUZ"});
        api.SetDongleEventListener(station);
        results = station->WaitResults(count, limit);
        result.wall = Seconds(Clock::now() - start);
        if (static_cast<int>(results.size()) < count) {
            std::fprintf(stderr, "%zu of %d dongle(s) found, %zu done, within %lld s\n", station->Found(), count,
                         results.size(), static_cast<long long>(limit.count()));
        }
    }
    result.cpu = CpuSeconds() - cpu_start;
    ::close(feed[1]);
    int status = 0;
    ::waitpid(bridges, &status, 0);

    result.ok = static_cast<int>(results.size()) == count;
    for (const auto& [id, end] : results) {
        if (end.IsError()) {
            std::fprintf(stderr, "%s ended with %d %s\n", id.c_str(), end.GetCode(), end.GetMessage().c_str());
            result.ok = false;
        }
    }
    for (const auto& dongle : dongles) {
        if (ReadFile(dongle->HostPath("/data/big.bin")) != payload) {
            std::fprintf(stderr, "a dongle did not get the file byte for byte\n%s\n", dongle->Output().c_str());
            result.ok = false;
        }
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--bridge") == 0) {
        return RunBridges(argc, argv);
    }
    if (std::getenv("UMOCKDEV_DIR") == nullptr && std::getenv("LD_PRELOAD") == nullptr) {
        std::vector<char*> again = {const_cast<char*>("umockdev-wrapper")};
        again.insert(again.end(), argv, argv + argc);
        again.push_back(nullptr);
        ::execvp("umockdev-wrapper", again.data());
        std::perror("umockdev-wrapper");
        return 1;
    }
    size_t mib = 4;
    uint64_t rate = 1000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) {
            mib = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--rate") == 0) {
            rate = std::strtoull(argv[i + 1], nullptr, 10);
        }
    }
    setenv("FENNIC_SINKS", "console", 0);
    setenv("FENNIC_LEVEL", "warn", 0);
    fennic::v3::Init("bench_update_station");

    std::string work = (std::filesystem::temp_directory_path() / "bench_update_station-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string payload(mib * 1024 * 1024, '\0');
    std::mt19937 random(3);
    for (char& c : payload) {
        c = static_cast<char>(random());
    }
    if (!WriteFile(work + "/src/big.bin", payload)
        || !WriteFile(work + "/src/kessa/brim/updater/script", "c:mkdir -p /data\nf:big.bin:::/data/big.bin\n")) {
        std::fprintf(stderr, "cannot write the package under %s\n", work.c_str());
        return 1;
    }
    const std::string pack =
        std::string(MARLIX_PACK_TOOL) + " --key " + SIGN_KEY + " --out " + work + "/ota " + work + "/src >/dev/null";
    if (std::system(pack.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the package\n");
        return 1;
    }
    const std::string package = work + "/ota/Android_update.upd";
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) {
        return 1;
    }

    std::printf("package %zu MiB, each dongle's link %.2f MB/s, update tasks at once: %zu\n", mib, rate / 1e6,
                dongle::DongleUpdateApi::kDefaultMaxParallel);
    std::map<int, RunResult> runs;
    int status = 0;
    std::chrono::seconds total(120);
    // The last run is the one-at-a-time station, for comparison.
    const struct {
        int count;
        size_t max_parallel;
        const char* what;
    } plan[] = {{1, dongle::DongleUpdateApi::kDefaultMaxParallel, ""},
                {4, dongle::DongleUpdateApi::kDefaultMaxParallel, ""},
                {4, 1, ", one at a time (max_parallel 1)"}};
    for (const auto& step : plan) {
        total += RunLimit(step.count, step.max_parallel, mib, rate);
    }
    bench::TimeLimit time_limit("bench_update_station", total);
    for (const auto& step : plan) {
        time_limit.Stage("updating " + std::to_string(step.count) + " dongle(s)" + step.what);
        const RunResult r =
            RunStation(step.count, step.max_parallel, rate, RunLimit(step.count, step.max_parallel, mib, rate), work,
                       package, payload, self);
        if (!r.ok) {
            std::fprintf(stderr, "the run with %d dongle(s)%s failed\n", step.count, step.what);
            status = 1;
            continue;
        }
        if (step.max_parallel != 1) {
            runs[step.count] = r;
        }
        std::printf("N = %d%s: %.2f s until every dongle was done, CPU of the program %.2f s (%.3f s per dongle)\n",
                    step.count, step.what, r.wall, r.cpu, r.cpu / step.count);
    }
    if (runs.count(1) != 0 && runs.count(4) != 0) {
        std::printf("ratio N=4 / N=1: %.2f (goal: at most 1.3)\n", runs[4].wall / runs[1].wall);
    }
    std::filesystem::remove_all(work);
    return status;
}
