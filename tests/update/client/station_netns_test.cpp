// Two socket-mode dongles that answer at the same address, each on its own USB network
// link, updated at once: each connection must leave through its own dongle's interface.
// Everything happens inside network namespaces this test makes (root only): the test
// process itself runs in one of its own (the station), with two veth links to two
// further namespaces whose far ends both carry 198.18.0.1, each with the package server
// of a virtual dongle behind it. The umockdev testbed puts each veth's near end under
// its dongle's USB device. Nothing reaches the machine's own namespace.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/hid/hid_device_id.h"
#include "farrow/dongle_endpoint.h"
#include "farrow_api/update_api.h"
#include "fennic/fennic.h"
#include "files.h"
#include "log_capture.h"
#include "run_process.h"
#include "temp_dir.h"
#include "updating_listener.h"
#include "usb_testbed.h"
#include "virtual_dongle_child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kFarAddress[] = "198.18.0.1";

// iproute2's ip, by path (the child launcher does not search PATH).
std::string IpTool()
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return "ip";
}

void MustRun(const std::vector<std::string>& argv)
{
    const auto r = testsupport::RunProcess(argv);
    std::string joined;
    for (const auto& a : argv) {
        joined += a + " ";
    }
    ASSERT_EQ(r.exit_code, 0) << joined << "\n" << r.Combined();
}

// A named network namespace behind one veth link of the station, its far end at
// kFarAddress; deleted (with the link) when the object goes.
class FarSide {
public:
    FarSide(const std::string& tag, char which, const std::string& near_address)
        : ns_("mxst" + tag + which), near_("mxn" + tag + which), far_("mxf" + tag + which)
    {
        MustRun({"ip", "netns", "add", ns_});
        made_ = true;
        MustRun({"ip", "link", "add", near_, "type", "veth", "peer", "name", far_, "netns", ns_});
        MustRun({"ip", "addr", "add", near_address + "/24", "dev", near_});
        MustRun({"ip", "link", "set", near_, "up"});
        MustRun({"ip", "-n", ns_, "addr", "add", std::string(kFarAddress) + "/24", "dev", far_});
        MustRun({"ip", "-n", ns_, "link", "set", far_, "up"});
        MustRun({"ip", "-n", ns_, "link", "set", "lo", "up"});
        // Asked of the kernel: /sys still shows the namespace it was mounted in.
        ifindex_ = static_cast<int>(::if_nametoindex(near_.c_str()));
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, near_.c_str(), IFNAMSIZ - 1);
        if (probe >= 0 && ::ioctl(probe, SIOCGIFHWADDR, &request) == 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
            char text[18];
            std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                          bytes[4], bytes[5]);
            mac_ = text;
        }
        if (probe >= 0) {
            ::close(probe);
        }
        EXPECT_NE(ifindex_, 0) << near_;
        EXPECT_FALSE(mac_.empty()) << near_;
    }
    ~FarSide()
    {
        if (made_) {
            testsupport::RunProcess({"ip", "netns", "del", ns_});
        }
    }
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

    // The package server of a virtual dongle in the far namespace, on port 20001.
    void StartDongle(testsupport::VirtualDongleChild& dongle) const
    {
        dongle.SetLauncher({IpTool(), "netns", "exec", ns_});
        std::string error;
        ASSERT_TRUE(dongle.Start(kFarAddress, {"--no-mqtt", "--no-ftp", "--package-port", "20001"}, &error)) << error;
    }

    farrow_test::UsbHidSpec::Net Net() const { return {1, near_, ifindex_, mac_}; }
    const std::string& NearName() const { return near_; }

private:
    std::string ns_;
    std::string near_;
    std::string far_;
    bool made_ = false;
    int ifindex_ = 0;
    std::string mac_;
};

TEST(StationNetns, TwoSocketDonglesAtTheSameAddressEachGetTheirOwnUpdate)
{
    const std::string tag = std::to_string(::getpid());
    FarSide a(tag, 'a', "198.18.0.2");
    FarSide b(tag, 'b', "198.18.0.3");
    ASSERT_FALSE(HasFatalFailure());
    testsupport::VirtualDongleChild dongle_a;
    testsupport::VirtualDongleChild dongle_b;
    ASSERT_NO_FATAL_FAILURE(a.StartDongle(dongle_a));
    ASSERT_NO_FATAL_FAILURE(b.StartDongle(dongle_b));

    testsupport::TempDir dir("station-netns");
    const fs::path work = dir.Path();
    std::string app(256 * 1024, '\0');
    std::mt19937 random(5);
    for (char& c : app) {
        c = static_cast<char>(random());
    }
    testsupport::WriteFile(work / "src/app.bin", app);
    testsupport::WriteFile(work / "src/kessa/brim/updater/script", "c:mkdir -p /data/x\nf:app.bin:::/data/x/app.bin\n");
    const auto made = testsupport::RunProcess(
        {MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", (work / "ota").string(), (work / "src").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ::setenv(dongle::kDongleEndpointVariable, (std::string(kFarAddress) + ":20001").c_str(), 1);

    // Only now: from here on /sys is the testbed's.
    farrow_test::UsbTestbed testbed;
    for (const auto& [side, hidraw] : std::vector<std::pair<const FarSide*, int>>{{&a, 3}, {&b, 4}}) {
        farrow_test::UsbHidSpec spec;
        spec.manufacturer = "ZUZ;DX40;socket";
        spec.port = "1-" + std::to_string(hidraw);
        spec.interfaces = {{0, hidraw, 2}};  // a dongle's HID interface: two collections
        spec.nets = {side->Net()};
        testbed.Add(spec);
    }
    farrow_test::LogCapture log;
    auto api = std::make_unique<dongle::DongleUpdateApi>();
    auto listener =
        std::make_shared<farrow_test::UpdatingListener>(api.get(), (work / "ota/Android_update.upd").string());
    api->SetManufacturers({"ZUZ"});
    api->SetDongleEventListener(listener);
    const auto results = listener->WaitResults(2, 120s);
    api.reset();
    ::unsetenv(dongle::kDongleEndpointVariable);

    ASSERT_EQ(results.size(), 2u) << log.Text();
    for (const auto& [id, result] : results) {
        EXPECT_EQ(result.GetCode(), 0) << id << ": " << result.GetMessage();
    }
    // Each server got its own update, not both of them.
    for (const testsupport::VirtualDongleChild* dongle : {&dongle_a, &dongle_b}) {
        EXPECT_TRUE(testsupport::ReadFile(dongle->HostPath("/data/x/app.bin")) == app) << dongle->Output();
        size_t updates = 0;
        for (const std::string& line : dongle->RecordLines("commands.log")) {
            updates += line.find("echo 'start update'") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(updates, 1u) << dongle->DataDir();
    }
    EXPECT_TRUE(log.Contains("socket bound to network interface " + a.NearName())) << log.Text();
    EXPECT_TRUE(log.Contains("socket bound to network interface " + b.NearName())) << log.Text();
}

// Namespaces left behind by a run that was killed (its process is gone) are removed.
void RemoveStaleNamespaces()
{
    std::istringstream names(testsupport::RunProcess({"ip", "netns", "list"}).out);
    for (std::string line; std::getline(names, line);) {
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind("mxst", 0) != 0 || name.size() < 6) {
            continue;
        }
        const long pid = std::atol(name.substr(4, name.size() - 5).c_str());
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            testsupport::RunProcess({"ip", "netns", "del", name});
        }
    }
}

}  // namespace

// The station's own namespace comes before any thread: a thread keeps the namespace it
// was made in.
int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "SKIPPED: this test makes network namespaces (ip netns) and needs root\n");
        return 77;
    }
    RemoveStaleNamespaces();
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "SKIPPED: no network namespace can be made here: %s\n", std::strerror(errno));
        return 77;
    }
    setenv("FENNIC_SINKS", "console", 1);
    setenv("FENNIC_LEVEL", "info", 1);
    fennic::v3::Init("update_netns_tests");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
