// The update path from a USB arrival to files on the dongle, with no device:
// umockdev plays the USB device and its hidraw node, and the virtual dongle
// answers behind the node (through a bridge to its HID face) or on its package
// server on loopback, reached through MARLIX_DONGLE_ENDPOINT.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/update_client/update_client.h"
#include "common/hid/hid_device_id.h"
#include "farrow/error_code.h"
#include "farrow_api/update_api.h"
#include "files.h"
#include "hid_node_bridge.h"
#include "log_capture.h"
#include "run_process.h"
#include "sanitizer_slowdown.h"
#include "temp_dir.h"
#include "usb_testbed.h"
#include "virtual_dongle_child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::SlowedLimit;
using testsupport::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr auto kEventLimit = 60s;

struct Event {
    std::string kind;
    std::string id;
    int value = 0;  // type, or the error code
};

class RecordingListener : public dongle::IDongleEventListener {
public:
    void OnInsert(const std::string& id, int type) override { Add({"insert", id, type}); }
    void OnReady(const std::string& id, int type) override { Add({"ready", id, type}); }
    void OnRemoved(const std::string& id, int type) override { Add({"removed", id, type}); }
    void OnError(const std::string& id, const dongle::Error& error) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            causes_[id] = error.GetCause();
        }
        Add({"error", id, error.GetCode()});
    }
    // The cause of the last error reported for this id.
    std::string CauseOf(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return causes_[id];
    }
    void OnStateChanged(const std::string& id, const dongle::DongleStatus& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.push_back({dongle::DongleStateText(status.state), id, status.result.GetCode()});
        changed_.notify_all();
    }

    // The states reported for this id, in order ("done", "failed 3008", ...).
    std::vector<std::string> StatesOf(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> states;
        for (const Event& e : states_) {
            if (e.id == id) {
                states.push_back(e.value == 0 ? e.kind : e.kind + " " + std::to_string(e.value));
            }
        }
        return states;
    }

    // The first event of this kind for this id; false when none came within the limit.
    bool WaitFor(const std::string& kind, const std::string& id, Event* found = nullptr,
                 std::chrono::seconds limit = kEventLimit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Event& e : events_) {
                if (e.kind == kind && e.id == id) {
                    if (found != nullptr) {
                        *found = e;
                    }
                    return true;
                }
            }
            return false;
        });
    }

    // At least n events of this kind for this id; false when they did not come within the limit.
    bool WaitForCount(const std::string& kind, const std::string& id, size_t n,
                      std::chrono::seconds limit = kEventLimit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                                     [&](const Event& e) { return e.kind == kind && e.id == id; }))
                   >= n;
        });
    }

    // The values (types, error codes) of the events of this kind for this id.
    std::vector<int> ValuesOf(const std::string& kind, const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> values;
        for (const Event& e : events_) {
            if (e.kind == kind && e.id == id) {
                values.push_back(e.value);
            }
        }
        return values;
    }

    size_t CountOf(const std::string& kind, const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                                 [&](const Event& e) { return e.kind == kind && e.id == id; }));
    }

    std::vector<std::string> KindsOf(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> kinds;
        for (const Event& e : events_) {
            if (e.id == id) {
                kinds.push_back(e.kind);
            }
        }
        return kinds;
    }

private:
    void Add(Event e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<Event> states_;
    std::map<std::string, std::string> causes_;
};

// What an update task reported: its progress reports and the final result.
class Outcome {
public:
    dongle::DongleUpdateApi::ResultCallback Callback()
    {
        return [this](const dongle::Error& error, int p) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error.GetCode() == static_cast<int>(dongle::ErrorCode::Progress)) {
                progress_.push_back(p);
            } else {
                done_ = true;
                code_ = error.GetCode();
                message_ = error.GetMessage();
                final_progress_ = p;
            }
            changed_.notify_all();
        };
    }

    bool WaitDone(std::chrono::seconds limit = 120s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return done_; });
    }
    bool WaitProgress(std::chrono::seconds limit = kEventLimit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] {
            for (int p : progress_) {
                if (p > 0) {
                    return true;
                }
            }
            return done_;
        });
    }
    bool Done()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    int Code()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return code_;
    }
    std::string Message()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return message_;
    }
    int FinalProgress()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return final_progress_;
    }
    std::vector<int> Progress()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> progress_;
    bool done_ = false;
    int code_ = -1;
    std::string message_;
    int final_progress_ = -1;
};

farrow_test::UsbHidSpec Spec(const std::string& manufacturer, int hidraw = 3, const std::string& port = "1-3")
{
    farrow_test::UsbHidSpec spec;
    spec.manufacturer = manufacturer;
    spec.port = port;
    spec.interfaces = {{0, hidraw, 2}};  // a dongle's HID interface: two collections
    return spec;
}

std::string IdOf(int hidraw)
{
    return dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw" + std::to_string(hidraw));
}

// Milliseconds since start: limits report what they saw.
long long MillisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Descriptors of this process by what they are: "eventfd", "pts" (the testbed's hidraw
// nodes are terminals), "other".
std::map<std::string, int> OpenDescriptors()
{
    std::map<std::string, int> count = {{"eventfd", 0}, {"pts", 0}, {"other", 0}};
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target == "anon_inode:[eventfd]") {
            ++count["eventfd"];
        } else if (target.rfind("/dev/pts/", 0) == 0) {
            ++count["pts"];
        } else {
            ++count["other"];
        }
    }
    return count;
}

// Exactly n bytes the host wrote to a node, or fewer when none come for 10 s.
std::vector<uint8_t> ReadFromNode(int fd, size_t n)
{
    std::vector<uint8_t> data;
    uint8_t chunk[256];
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (data.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) {
            continue;
        }
        const ssize_t got = ::read(fd, chunk, std::min(sizeof(chunk), n - data.size()));
        if (got > 0) {
            data.insert(data.end(), chunk, chunk + got);
        } else {
            std::this_thread::sleep_for(20ms);  // EIO until the host opens the node
        }
    }
    return data;
}

class UpdateChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Private unpack directories go here, so a test can see that none stays behind.
        fs::create_directories(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        ::unsetenv(dongle::kDongleEndpointVariable);

        std::mt19937 random(7);
        app_.resize(512 * 1024);
        for (char& c : app_) {
            c = static_cast<char>(random());
        }
        MakePackage(updates_ / "DX40", "c:mkdir -p /data/x\np:10\nf:app.bin:::/data/x/app.bin\np:40\nc:sync\np:70\n");
    }

    void TearDown() override
    {
        ::unsetenv("TMPDIR");
        ::unsetenv(dongle::kDongleEndpointVariable);
    }

    void MakePackage(const fs::path& out, const std::string& script)
    {
        const fs::path src = work_ / "src";
        WriteFile(src / "app.bin", app_);
        WriteFile(src / "kessa/brim/updater/script", script);
        const auto made =
            testsupport::RunProcess({MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", out.string(), src.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }

    // A virtual dongle with its HID face; the node bridge is made once the device exists.
    void StartHidDongle(testsupport::VirtualDongleChild& dongle, const std::string& name,
                        const std::vector<std::string>& extra = {})
    {
        static int next = 1;
        std::vector<std::string> args = {"--no-mqtt", "--no-ftp", "--hid-socket", (work_ / (name + ".sock")).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(dongle.Start("127.0.15." + std::to_string(next++), args, &error)) << error;
    }

    // Plugs a HID dongle in and lets the virtual dongle play its node.
    std::unique_ptr<farrow_test::HidNodeBridge> Plug(const testsupport::VirtualDongleChild& dongle, int hidraw,
                                                     const std::string& port)
    {
        nodes_[hidraw] = testbed_.Add(Spec("ZUZ;DX40;hid", hidraw, port)).at(0);
        auto bridge = std::make_unique<farrow_test::HidNodeBridge>(testbed_.DeviceFd(hidraw), dongle.ReadyField("hid"));
        EXPECT_TRUE(bridge->Connected());
        return bridge;
    }

    // A virtual HID dongle plugged in on hidraw3 and reported ready (make the API first).
    void PlugReadyHidDongle(testsupport::VirtualDongleChild& dongle, const std::vector<std::string>& extra,
                            std::unique_ptr<farrow_test::HidNodeBridge>& bridge)
    {
        ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongle, "a", extra));
        bridge = Plug(dongle, 3, "1-3");
        ASSERT_TRUE(listener_->WaitFor("ready", IdOf(3))) << dongle.Output();
    }

    std::unique_ptr<dongle::DongleUpdateApi> MakeApi()
    {
        auto api = std::make_unique<dongle::DongleUpdateApi>();
        api->SetManufacturers({"ZUZ", "Corvalent"});
        api->SetDongleEventListener(listener_);
        return api;
    }

    std::string Package() const { return (updates_ / "DX40/Android_update.upd").string(); }
    // Nothing unpacked is left in the temporary folder (the virtual dongles keep theirs there).
    bool TmpIsEmpty() const
    {
        bool empty = true;
        for (const auto& entry : fs::directory_iterator(tmp_)) {
            if (entry.path().filename().string().rfind("vdongle-", 0) != 0) {
                ADD_FAILURE() << "left behind: " << entry.path();
                empty = false;
            }
        }
        return empty;
    }

    testsupport::TempDir dir_{"update-chain"};
    fs::path work_ = dir_.Path();
    fs::path tmp_ = work_ / "tmp";
    fs::path updates_ = work_ / "ota";
    std::string app_;
    farrow_test::UsbTestbed testbed_;
    std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
    // sysfs path of each plugged hidraw node.
    std::map<int, std::string> nodes_;
};

TEST_F(UpdateChain, HidDongleFromArrivalToUpdatedFiles)
{
    testsupport::VirtualDongleChild dongle;
    std::unique_ptr<farrow_test::HidNodeBridge> bridge;
    auto api = MakeApi();
    ASSERT_NO_FATAL_FAILURE(PlugReadyHidDongle(dongle, {}, bridge));
    const std::string id = IdOf(3);
    Event inserted;
    ASSERT_TRUE(listener_->WaitFor("insert", id, &inserted));
    EXPECT_EQ(inserted.value, 6);  // DX40

    Outcome outcome;
    api->Update(id, Package(), "", outcome.Callback());
    ASSERT_TRUE(outcome.WaitDone());
    EXPECT_EQ(outcome.Code(), 0) << outcome.Message();
    EXPECT_EQ(outcome.FinalProgress(), 100);
    std::vector<int> steps = outcome.Progress();
    steps.erase(std::remove(steps.begin(), steps.end(), 0), steps.end());
    EXPECT_EQ(steps, (std::vector<int>{10, 40, 70}));
    EXPECT_TRUE(ReadFile(dongle.HostPath("/data/x/app.bin")) == app_);
    EXPECT_TRUE(TmpIsEmpty());
    EXPECT_EQ(listener_->KindsOf(id), (std::vector<std::string>{"insert", "ready"}));
    // What a row of the page shows.
    EXPECT_EQ(listener_->StatesOf(id), (std::vector<std::string>{"found", "waiting", "verifying", "updating", "done"}));
    dongle::DongleDescription description;
    ASSERT_TRUE(api->Describe(id, description));
    EXPECT_EQ(description.label, "A1B2C3D4");
    EXPECT_EQ(description.serial, "A1B2C3D4");
    EXPECT_EQ(description.port, "1-3");
    EXPECT_EQ(description.model, "DX40");
    EXPECT_EQ(std::string(dongle::DongleConnectionText(description.mode)), "HID");
    EXPECT_FALSE(api->Describe("not-plugged", description));
}

TEST_F(UpdateChain, SocketDongleReachedThroughTheEndpoint)
{
    testsupport::VirtualDongleChild dongle;
    std::string error;
    ASSERT_TRUE(dongle.StartPackageServer("127.0.15.40", {}, &error)) << error;
    ::setenv(dongle::kDongleEndpointVariable, dongle.ReadyField("package").c_str(), 1);
    auto api = MakeApi();
    testbed_.Add(Spec("ZUZ;DX40;socket", 5, "1-5"));
    const std::string id = IdOf(5);

    ASSERT_TRUE(listener_->WaitFor("ready", id)) << dongle.Output();
    Outcome outcome;
    api->Update(id, Package(), "", outcome.Callback());
    ASSERT_TRUE(outcome.WaitDone());
    EXPECT_EQ(outcome.Code(), 0) << outcome.Message();
    EXPECT_EQ(outcome.FinalProgress(), 100);
    EXPECT_TRUE(ReadFile(dongle.HostPath("/data/x/app.bin")) == app_);
    EXPECT_EQ(listener_->KindsOf(id), (std::vector<std::string>{"insert", "ready"}));
}

// A socket dongle that answers busy for good, whatever delay it asks for, holds up
// neither closing the API (its task ends with 2203) nor its removal (3008).
TEST_F(UpdateChain, BusySocketDongleHoldsUpNeitherStopNorRemoval)
{
    testsupport::VirtualDongleChild dongle;
    std::string error;
    ASSERT_TRUE(dongle.StartPackageServer("127.0.15.41", {}, &error)) << error;
    ::setenv(dongle::kDongleEndpointVariable, dongle.ReadyField("package").c_str(), 1);
    int hidraw = 10;
    for (const char* delay : {"0", "2000", "hex:ffffffff"}) {
        for (const std::string end : {"stop", "removal"}) {
            SCOPED_TRACE(std::string(delay) + ", " + end);
            auto api = MakeApi();
            const std::string node = testbed_.Add(Spec("ZUZ;DX40;socket", hidraw, "1-" + std::to_string(hidraw))).at(0);
            const std::string id = IdOf(hidraw++);
            ASSERT_TRUE(listener_->WaitFor("ready", id)) << dongle.Output();
            ASSERT_EQ(dongle.Control(std::string("pkg busy 2200 1000000 ") + delay).rfind("OK", 0), 0u);
            Outcome outcome;
            api->Update(id, Package(), "", outcome.Callback());
            // Busy answers have come.
            std::this_thread::sleep_for(700ms);
            EXPECT_FALSE(outcome.Done());
            const auto cut = std::chrono::steady_clock::now();
            if (end == "stop") {
                api.reset();
                EXPECT_TRUE(outcome.Done());
            } else {
                testbed_.Uevent(node, "remove");
                ASSERT_TRUE(outcome.WaitDone(30s));
            }
            EXPECT_LT(std::chrono::steady_clock::now() - cut, 5s);
            EXPECT_EQ(outcome.Code(), end == "stop" ? 2203 : 3008) << outcome.Message();
            api.reset();
            ASSERT_EQ(dongle.Control("pkg busy off").rfind("OK", 0), 0u);
            testbed_.Remove(node);
        }
    }
}

TEST_F(UpdateChain, CoHidDongleIsToldToSwitchAndNotRegistered)
{
    auto api = MakeApi();
    testbed_.Add(Spec("ZUZ;DX40;Co-HID", 6, "1-6"));
    std::vector<uint8_t> expected(64, 0);
    expected[0] = 1;
    expected[1] = 2;
    EXPECT_EQ(ReadFromNode(testbed_.DeviceFd(6), 64), expected);

    // A supported socket dongle plugged in after it is seen; the Co-HID one never was.
    testbed_.Add(Spec("ZUZ;DX40;socket", 7, "1-7"));
    ASSERT_TRUE(listener_->WaitFor("insert", IdOf(7)));
    EXPECT_TRUE(listener_->KindsOf(IdOf(6)).empty());
}

TEST_F(UpdateChain, UnknownCustomerIsSkipped)
{
    farrow_test::LogCapture log;
    auto api = MakeApi();
    testbed_.Add(Spec("Acme;DX40;socket", 8, "1-8"));
    testbed_.Add(Spec("Corvalent;DX40;socket", 9, "1-9"));
    // Arrivals are handled in order: once the second is in, the first was decided.
    ASSERT_TRUE(listener_->WaitFor("insert", IdOf(9)));
    EXPECT_TRUE(listener_->KindsOf(IdOf(8)).empty());
    api.reset();
    EXPECT_TRUE(log.Contains("type: DX40, manufacturer: Acme, not support")) << log.Text();
    EXPECT_TRUE(log.Contains("skip device, dongle type: DX40")) << log.Text();
}

// Failures of the package or the id come before any dongle is touched, and leave
// nothing unpacked behind.
TEST_F(UpdateChain, PackageAndIdFailures)
{
    // A package whose signature belongs to another package.
    MakePackage(updates_ / "OTHER", "c:sync\n");
    fs::create_directories(updates_ / "BAD");
    fs::copy_file(Package(), updates_ / "BAD/Android_update.upd");
    fs::copy_file(updates_ / "OTHER/sign", updates_ / "BAD/sign");

    struct Case {
        std::string file;
        int code;
        std::string message;
    } cases[] = {
        {(updates_ / "DX41/Android_update.upd").string(), 3000, "unzip file ["},
        {(updates_ / "BAD/Android_update.upd").string(), 3003, "check file ["},
        {Package(), 3008, "id [not-plugged] no exist"},
    };
    auto api = MakeApi();
    for (const Case& c : cases) {
        Outcome outcome;
        api->Update("not-plugged", c.file, "", outcome.Callback());
        ASSERT_TRUE(outcome.WaitDone()) << c.file;
        EXPECT_EQ(outcome.Code(), c.code) << c.file;
        EXPECT_EQ(outcome.Message().rfind(c.message, 0), 0u) << outcome.Message();
        EXPECT_TRUE(outcome.Progress().empty());
        EXPECT_TRUE(TmpIsEmpty()) << c.file;
    }
}

TEST_F(UpdateChain, DonglePulledOutMidUpdate)
{
    testsupport::VirtualDongleChild dongle;
    std::unique_ptr<farrow_test::HidNodeBridge> bridge;
    auto api = MakeApi();
    // Slow enough that the file is still on its way when the dongle goes.
    ASSERT_NO_FATAL_FAILURE(PlugReadyHidDongle(dongle, {"--hid-rate", "100000"}, bridge));
    const std::string id = IdOf(3);

    Outcome outcome;
    api->Update(id, Package(), "", outcome.Callback());
    ASSERT_TRUE(outcome.WaitProgress());
    testbed_.Uevent(nodes_.at(3), "remove");
    ASSERT_TRUE(outcome.WaitDone());
    EXPECT_EQ(outcome.Code(), 3008) << outcome.Message();
    EXPECT_TRUE(listener_->WaitFor("removed", id));
    EXPECT_TRUE(TmpIsEmpty());
    api.reset();
    std::vector<std::string> states = listener_->StatesOf(id);
    // The removal's notice and the task's end come from two threads.
    std::sort(states.begin() + 4, states.end());
    EXPECT_EQ(states,
              (std::vector<std::string>{"found", "waiting", "verifying", "updating", "failed 3008", "removed"}));
}

// Two dongles, plugged in after the API started or already there when it starts (then
// reported as present, with no arrival): each is found and gets its own update.
TEST_F(UpdateChain, TwoDonglesEachGetTheirOwnUpdate)
{
    struct Case {
        bool plugged_before;
        int hidraw;
    } cases[] = {{false, 3}, {true, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugged_before ? "plugged in before the start" : "plugged in after the start");
        const int a_node = c.hidraw;
        const int b_node = c.hidraw + 1;
        testsupport::VirtualDongleChild first;
        testsupport::VirtualDongleChild second;
        StartHidDongle(first, "a" + std::to_string(a_node));
        StartHidDongle(second, "b" + std::to_string(b_node));
        std::unique_ptr<dongle::DongleUpdateApi> api;
        farrow_test::LogCapture log;
        if (!c.plugged_before) {
            api = MakeApi();
        }
        const auto bridge_a = Plug(first, a_node, "1-" + std::to_string(a_node));
        const auto bridge_b = Plug(second, b_node, "1-" + std::to_string(b_node));
        if (c.plugged_before) {
            api = MakeApi();
        }
        ASSERT_TRUE(listener_->WaitFor("ready", IdOf(a_node))) << first.Output();
        ASSERT_TRUE(listener_->WaitFor("ready", IdOf(b_node))) << second.Output();
        EXPECT_EQ(listener_->KindsOf(IdOf(a_node)), (std::vector<std::string>{"insert", "ready"}));

        Outcome a;
        Outcome b;
        api->Update(IdOf(a_node), Package(), "", a.Callback());
        api->Update(IdOf(b_node), Package(), "", b.Callback());
        ASSERT_TRUE(a.WaitDone());
        ASSERT_TRUE(b.WaitDone());
        EXPECT_EQ(a.Code(), 0) << a.Message();
        EXPECT_EQ(b.Code(), 0) << b.Message();
        EXPECT_TRUE(ReadFile(first.HostPath("/data/x/app.bin")) == app_);
        EXPECT_TRUE(ReadFile(second.HostPath("/data/x/app.bin")) == app_);
        api.reset();
        const std::string word = c.plugged_before ? "present" : "add";
        EXPECT_TRUE(log.Contains("usb event msg: " + word + IdOf(a_node))) << log.Text();
        EXPECT_TRUE(log.Contains("usb event msg: " + word + IdOf(b_node))) << log.Text();
        if (c.plugged_before) {
            EXPECT_FALSE(log.Contains("usb event msg: add")) << log.Text();
        }
        testbed_.Remove(nodes_.at(a_node));
        testbed_.Remove(nodes_.at(b_node));
    }
}

// Each dongle's task runs on a worker of its own: a fast dongle's update ends while a
// slow one's still runs; with one task at a time it waits for the slow one.
TEST_F(UpdateChain, DonglesAreUpdatedAtTheSameTime)
{
    struct Case {
        size_t max_parallel;
        int hidraw;
    } cases[] = {{dongle::DongleUpdateApi::kDefaultMaxParallel, 3}, {1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_parallel);
        testsupport::VirtualDongleChild slow;
        testsupport::VirtualDongleChild fast;
        StartHidDongle(slow, "slow" + std::to_string(c.hidraw), {"--hid-rate", "100000"});
        StartHidDongle(fast, "fast" + std::to_string(c.hidraw));
        farrow_test::LogCapture log;
        auto api = MakeApi();
        api->SetMaxParallel(c.max_parallel);
        const auto bridge_slow = Plug(slow, c.hidraw, "1-" + std::to_string(c.hidraw));
        const auto bridge_fast = Plug(fast, c.hidraw + 1, "1-" + std::to_string(c.hidraw + 1));
        ASSERT_TRUE(listener_->WaitFor("ready", IdOf(c.hidraw))) << slow.Output();
        ASSERT_TRUE(listener_->WaitFor("ready", IdOf(c.hidraw + 1))) << fast.Output();

        Outcome a;
        Outcome b;
        api->Update(IdOf(c.hidraw), Package(), "", a.Callback());
        api->Update(IdOf(c.hidraw + 1), Package(), "", b.Callback());
        ASSERT_TRUE(b.WaitDone());
        EXPECT_EQ(b.Code(), 0) << b.Message();
        EXPECT_EQ(a.Done(), c.max_parallel == 1);
        ASSERT_TRUE(a.WaitDone());
        EXPECT_EQ(a.Code(), 0) << a.Message();
        api.reset();
        EXPECT_EQ(log.Contains("-dongleApi2]"), c.max_parallel > 1) << log.Text();
        testbed_.Remove(nodes_.at(c.hidraw));
        testbed_.Remove(nodes_.at(c.hidraw + 1));
    }
}

// Three dongles at once: one fails on the dongle, one is pulled out mid-update (3008),
// the third is updated all the same.
TEST_F(UpdateChain, OneDongleFailingAndOnePulledOutLeaveTheOtherUpdated)
{
    testsupport::VirtualDongleChild good;
    testsupport::VirtualDongleChild failing;
    testsupport::VirtualDongleChild pulled;
    StartHidDongle(good, "good", {"--hid-rate", "400000"});
    StartHidDongle(failing, "failing", {"--fail-cmd", "sync"});
    StartHidDongle(pulled, "pulled", {"--hid-rate", "100000"});
    auto api = MakeApi();
    const auto bridge_good = Plug(good, 3, "1-3");
    const auto bridge_failing = Plug(failing, 4, "1-4");
    const auto bridge_pulled = Plug(pulled, 5, "1-5");
    for (int node : {3, 4, 5}) {
        ASSERT_TRUE(listener_->WaitFor("ready", IdOf(node))) << node;
    }
    Outcome a;
    Outcome b;
    Outcome c;
    api->Update(IdOf(3), Package(), "", a.Callback());
    api->Update(IdOf(4), Package(), "", b.Callback());
    api->Update(IdOf(5), Package(), "", c.Callback());
    ASSERT_TRUE(c.WaitProgress());
    testbed_.Uevent(nodes_.at(5), "remove");
    for (Outcome* outcome : {&a, &b, &c}) {
        ASSERT_TRUE(outcome->WaitDone());
    }
    EXPECT_EQ(a.Code(), 0) << a.Message();
    EXPECT_TRUE(ReadFile(good.HostPath("/data/x/app.bin")) == app_);
    EXPECT_EQ(b.Code(), 1004) << b.Message();
    EXPECT_EQ(c.Code(), 3008) << c.Message();
    EXPECT_TRUE(listener_->WaitFor("removed", IdOf(5)));
    api.reset();
    EXPECT_TRUE(TmpIsEmpty());
}

// A dongle with a second HID interface of one collection (a keyboard function, say): the
// update client hears of its first interface only, so one ready thread talks to it.
TEST_F(UpdateChain, SecondHidInterfaceOfADongleIsNotASecondDongle)
{
    testsupport::VirtualDongleChild dongle;
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongle, "a"));
    auto api = MakeApi();
    farrow_test::UsbHidSpec spec = Spec("ZUZ;DX40;hid", 3, "1-3");
    spec.interfaces = {{0, 3, 2}, {1, 4, 1}};
    testbed_.Add(spec);
    farrow_test::HidNodeBridge bridge(testbed_.DeviceFd(3), dongle.ReadyField("hid"));
    ASSERT_TRUE(bridge.Connected());
    const std::string id = IdOf(3);
    ASSERT_TRUE(listener_->WaitFor("ready", id)) << dongle.Output();
    // The second interface would have come with the first, from the same arrival.
    std::this_thread::sleep_for(1s);
    for (const bool marked : {true, false}) {
        const std::string second = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 1, "/dev/hidraw4", marked);
        EXPECT_TRUE(listener_->KindsOf(second).empty()) << second;
        EXPECT_TRUE(listener_->StatesOf(second).empty()) << second;
    }
    EXPECT_EQ(listener_->KindsOf(id), (std::vector<std::string>{"insert", "ready"}));
}

// A quick re-plug while the first arrival still waits for the dongle: the first arrival's
// ready thread stops, and the dongle is reported ready once, for the second arrival,
// with no error from two threads talking to it at once.
TEST_F(UpdateChain, QuickReplugGivesOneReadyDongle)
{
    testsupport::VirtualDongleChild dongle;
    // About four seconds of status polls before it answers ready.
    StartHidDongle(dongle, "a", {"--hid-ready-after", "40"});
    auto api = MakeApi();
    const auto bridge = Plug(dongle, 3, "1-3");
    const std::string id = IdOf(3);
    ASSERT_TRUE(listener_->WaitFor("insert", id));
    std::this_thread::sleep_for(500ms);
    testbed_.Uevent(nodes_.at(3), "remove");
    testbed_.Uevent(nodes_.at(3), "add");
    ASSERT_TRUE(listener_->WaitFor("ready", id)) << dongle.Output();
    // A stale ready thread would report within its next polls.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(listener_->CountOf("ready", id), 1u);
    // Two threads talking to one dongle spoil each other's authentication: the only error
    // is the first arrival's own end, pulled out before it was ready.
    EXPECT_EQ(listener_->ValuesOf("error", id), (std::vector<int>{3008}));
    EXPECT_EQ(listener_->CountOf("insert", id), 2u);
    EXPECT_EQ(listener_->CountOf("removed", id), 1u);
}

// A dongle that arrives again under its id with no removal in between (the removal was
// lost, the device came back at once): the earlier arrival ends at once with its one
// result, 3008, told before the new arrival's, and its ready thread stops; one that was
// ready had its result already and gets no other. The new arrival carries on as any.
TEST_F(UpdateChain, ArrivalAgainWithoutRemovalEndsTheEarlierOne)
{
    testsupport::VirtualDongleChild server;
    std::string error;
    // Accepts TCP, never does the TLS handshake: a socket dongle is never ready.
    ASSERT_TRUE(server.StartPackageServer("127.0.15.43", {"--pkg-no-tls"}, &error)) << error;
    ::setenv(dongle::kDongleEndpointVariable, server.ReadyField("package").c_str(), 1);
    struct Case {
        std::string what;
        std::string manufacturer;
        std::vector<std::string> dongle_args;
        bool ready_first;
        // Every result of the id, the closing's (2203) included.
        std::vector<int> errors;
        size_t readies;
    } cases[] = {
        // About four seconds of status polls before it answers ready.
        {"HID dongle about to be ready", "ZUZ;DX40;hid", {"--hid-ready-after", "40"}, false, {3008}, 1},
        {"HID dongle never ready", "ZUZ;DX40;hid", {"--hid-dev-status", "1"}, false, {3008, 2203}, 0},
        {"socket dongle never connected", "ZUZ;DX40;socket", {}, false, {3008, 2203}, 0},
        {"HID dongle ready", "ZUZ;DX40;hid", {}, true, {}, 2},
    };
    int hidraw = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::VirtualDongleChild dongle;
        const bool hid = c.manufacturer.find("hid") != std::string::npos;
        if (hid) {
            ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongle, "again" + std::to_string(hidraw), c.dongle_args));
        }
        auto api = MakeApi();
        const std::string node = testbed_.Add(Spec(c.manufacturer, hidraw, "1-" + std::to_string(hidraw))).at(0);
        std::unique_ptr<farrow_test::HidNodeBridge> bridge;
        if (hid) {
            bridge = std::make_unique<farrow_test::HidNodeBridge>(testbed_.DeviceFd(hidraw), dongle.ReadyField("hid"));
        }
        const std::string id = IdOf(hidraw++);
        if (c.ready_first) {
            ASSERT_TRUE(listener_->WaitFor("ready", id)) << dongle.Output();
        } else {
            ASSERT_TRUE(listener_->WaitFor("insert", id));
            std::this_thread::sleep_for(500ms);
        }
        ASSERT_EQ(listener_->CountOf("error", id), 0u);

        const auto cut = Clock::now();
        testbed_.Uevent(node, "add");
        ASSERT_TRUE(listener_->WaitForCount("insert", id, 2));
        if (!c.errors.empty()) {
            ASSERT_TRUE(listener_->WaitFor("error", id, nullptr, 30s));
            EXPECT_LT(MillisSince(cut), SlowedLimit(1s).count());
        }
        if (c.readies > 0) {
            ASSERT_TRUE(listener_->WaitForCount("ready", id, c.readies)) << dongle.Output();
        }
        // A stale ready thread would report within its next polls.
        std::this_thread::sleep_for(2s);
        api.reset();
        EXPECT_EQ(listener_->ValuesOf("error", id), c.errors);
        EXPECT_EQ(listener_->CountOf("ready", id), c.readies);
        // The earlier arrival's end comes before the new one is found.
        const std::vector<std::string> states = listener_->StatesOf(id);
        const auto second_found =
            std::find(std::find(states.begin(), states.end(), "found") + 1, states.end(), "found");
        ASSERT_NE(second_found, states.end());
        EXPECT_EQ(std::count(states.begin(), second_found, "failed 3008"), c.ready_first ? 0 : 1);
        EXPECT_EQ(std::count(second_found, states.end(), "failed 3008"), 0);
        testbed_.Remove(node);
    }
}

// Closing the API while a large package is being unpacked stops the unpacking: the task
// ends within a second with 2203, saying where it stopped, and the partly unpacked
// directory is gone.
TEST_F(UpdateChain, ClosingStopsTheUnpackingOfALargePackage)
{
    // 48 MiB that do not compress: unpacking them takes a while.
    const fs::path src = work_ / "large";
    {
        std::string large(48 * 1024 * 1024, '\0');
        std::mt19937_64 random(11);
        for (size_t i = 0; i + 8 <= large.size(); i += 8) {
            const uint64_t value = random();
            std::memcpy(&large[i], &value, 8);
        }
        WriteFile(src / "large.bin", large);
    }
    WriteFile(src / "kessa/brim/updater/script", "f:large.bin:::/data/large.bin\n");
    const auto made = testsupport::RunProcess(
        {MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", (work_ / "large-out").string(), src.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const fs::path unpack = work_ / "unpack";
    fs::create_directories(unpack);

    auto api = MakeApi();
    Outcome outcome;
    api->Update("not-plugged", (work_ / "large-out/Android_update.upd").string(), unpack.string(), outcome.Callback());
    // Unpacking has begun once the large file is on its way.
    const fs::path unpacked = unpack / "notplugged";
    const fs::path large = unpacked / "large.bin";
    for (const auto deadline = Clock::now() + kEventLimit; Clock::now() < deadline;) {
        std::error_code ignored;
        if (fs::file_size(large, ignored) > 0 && !ignored) {
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(fs::exists(large));

    const auto cut = Clock::now();
    api.reset();
    EXPECT_LT(MillisSince(cut), SlowedLimit(1s).count());
    ASSERT_TRUE(outcome.Done());
    EXPECT_EQ(outcome.Code(), 2203) << outcome.Message();
    EXPECT_EQ(outcome.Message(), "update stopped while its package was unpacked");
    EXPECT_TRUE(outcome.Progress().empty());
    EXPECT_FALSE(fs::exists(unpacked));
    EXPECT_TRUE(TmpIsEmpty());
}

// Closing the API stops: the running update is cut between two of its reports (nothing
// more goes to the dongle, not even "stop update:"), the updates queued behind it never
// start, and each has reported 2203 when the destructor returns, within a second, though
// the file alone would take a minute.
TEST_F(UpdateChain, ClosingCutsTheRunningUpdateAndDropsTheQueuedOnes)
{
    testsupport::VirtualDongleChild slow;
    testsupport::VirtualDongleChild second;
    testsupport::VirtualDongleChild third;
    StartHidDongle(slow, "slow", {"--hid-rate", "10000"});
    StartHidDongle(second, "second");
    StartHidDongle(third, "third");
    auto api = MakeApi();
    api->SetMaxParallel(1);
    const auto bridge_slow = Plug(slow, 3, "1-3");
    const auto bridge_second = Plug(second, 4, "1-4");
    const auto bridge_third = Plug(third, 5, "1-5");
    for (int node : {3, 4, 5}) {
        ASSERT_TRUE(listener_->WaitFor("ready", IdOf(node))) << node;
    }
    Outcome running;
    Outcome queued[2];
    api->Update(IdOf(3), Package(), "", running.Callback());
    api->Update(IdOf(4), Package(), "", queued[0].Callback());
    api->Update(IdOf(5), Package(), "", queued[1].Callback());
    // Progress 10 comes just before the file.
    ASSERT_TRUE(running.WaitProgress());
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(running.Done());

    const auto cut = Clock::now();
    api.reset();
    EXPECT_LT(MillisSince(cut), SlowedLimit(1s).count());
    ASSERT_TRUE(running.Done());
    EXPECT_EQ(running.Code(), 2203) << running.Message();
    EXPECT_EQ(running.Message().rfind("update stopped: ", 0), 0u) << running.Message();
    const std::vector<std::string> sent = slow.HidUpdateCommands();
    EXPECT_TRUE(Contains(sent, "start update:"));
    EXPECT_FALSE(Contains(sent, "filedone"));
    EXPECT_FALSE(Contains(sent, "stop update:"));
    EXPECT_FALSE(fs::exists(slow.HostPath("/data/x/app.bin")));
    EXPECT_EQ(listener_->StatesOf(IdOf(3)).back(), "failed 2203");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(queued[i].Done());
        EXPECT_EQ(queued[i].Code(), 2203);
        EXPECT_EQ(queued[i].Message(), "update stopped before it began");
        EXPECT_TRUE(queued[i].Progress().empty());
        EXPECT_EQ(listener_->StatesOf(IdOf(4 + i)).back(), "failed 2203");
    }
    EXPECT_TRUE(second.HidUpdateCommands().empty());
    EXPECT_TRUE(third.HidUpdateCommands().empty());
    EXPECT_TRUE(TmpIsEmpty());
}

// Every arrival ends with exactly one result: a dongle that never becomes ready fails
// with 3008 when it is pulled out and with 2203 when the API closes, within a second,
// whatever its ready thread was waiting for (the dongle's answer, a connection attempt).
TEST_F(UpdateChain, DongleThatNeverBecomesReadyStillGetsOneResult)
{
    testsupport::VirtualDongleChild server;
    std::string error;
    // Accepts TCP, never does the TLS handshake: each attempt waits its whole 1500 ms.
    ASSERT_TRUE(server.StartPackageServer("127.0.15.42", {"--pkg-no-tls"}, &error)) << error;
    ::setenv(dongle::kDongleEndpointVariable, server.ReadyField("package").c_str(), 1);
    struct Case {
        std::string manufacturer;
        std::string end;
        int code;
    } cases[] = {
        {"ZUZ;DX40;hid", "removal", 3008},
        {"ZUZ;DX40;hid", "stop", 2203},
        {"ZUZ;DX40;socket", "removal", 3008},
        {"ZUZ;DX40;socket", "stop", 2203},
    };
    int hidraw = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manufacturer + ", " + c.end);
        // A HID dongle whose status stays "not ready" for good.
        testsupport::VirtualDongleChild never;
        std::unique_ptr<farrow_test::HidNodeBridge> bridge;
        const bool hid = c.manufacturer.find("hid") != std::string::npos;
        if (hid) {
            ASSERT_NO_FATAL_FAILURE(StartHidDongle(never, "never" + std::to_string(hidraw), {"--hid-dev-status", "1"}));
        }
        auto api = MakeApi();
        const std::string node = testbed_.Add(Spec(c.manufacturer, hidraw, "1-" + std::to_string(hidraw))).at(0);
        if (hid) {
            bridge = std::make_unique<farrow_test::HidNodeBridge>(testbed_.DeviceFd(hidraw), never.ReadyField("hid"));
        }
        const std::string id = IdOf(hidraw++);
        ASSERT_TRUE(listener_->WaitFor("insert", id));
        std::this_thread::sleep_for(2s);
        ASSERT_EQ(listener_->CountOf("error", id), 0u);

        const auto cut = Clock::now();
        if (c.end == "removal") {
            testbed_.Uevent(node, "remove");
        } else {
            api.reset();
        }
        Event ended;
        ASSERT_TRUE(listener_->WaitFor("error", id, &ended, 30s));
        EXPECT_LT(MillisSince(cut), SlowedLimit(1s).count());
        EXPECT_EQ(ended.value, c.code);
        api.reset();
        EXPECT_EQ(listener_->CountOf("error", id), 1u);
        EXPECT_EQ(listener_->CountOf("ready", id), 0u);
        const std::vector<std::string> states = listener_->StatesOf(id);
        EXPECT_EQ(std::count(states.begin(), states.end(), "failed " + std::to_string(c.code)), 1) << states.size();
        testbed_.Remove(node);
    }
}

// A dongle pulled out while the host waits for it (its answer to a read, or room for a
// report) ends its update with 3008 at once, not when that wait runs out.
TEST_F(UpdateChain, DonglePulledOutWhileSilentEndsItsUpdateAtOnce)
{
    testsupport::VirtualDongleChild dongle;
    std::unique_ptr<farrow_test::HidNodeBridge> bridge;
    auto api = MakeApi();
    ASSERT_NO_FATAL_FAILURE(PlugReadyHidDongle(dongle, {"--hid-rate", "100000"}, bridge));
    Outcome outcome;
    api->Update(IdOf(3), Package(), "", outcome.Callback());
    ASSERT_TRUE(outcome.WaitProgress());
    // The dongle goes quiet first: it takes nothing more and answers nothing.
    bridge.reset();
    std::this_thread::sleep_for(500ms);
    const auto cut = Clock::now();
    testbed_.Uevent(nodes_.at(3), "remove");
    ASSERT_TRUE(outcome.WaitDone());
    EXPECT_LT(MillisSince(cut), SlowedLimit(1s).count());
    EXPECT_EQ(outcome.Code(), 3008) << outcome.Message();
}

// A removed dongle's node closes with its removal: none stays open, however many
// dongles came and went on nodes of their own.
TEST_F(UpdateChain, RemovedDonglesLeaveNoDescriptorOpen)
{
    auto api = MakeApi();
    const std::map<std::string, int> before = OpenDescriptors();
    for (int node : {30, 31, 32}) {
        SCOPED_TRACE(node);
        testsupport::VirtualDongleChild dongle;
        ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongle, "cycle" + std::to_string(node)));
        auto bridge = Plug(dongle, node, "1-" + std::to_string(node));
        ASSERT_TRUE(listener_->WaitFor("ready", IdOf(node))) << dongle.Output();
        testbed_.Remove(nodes_.at(node));
        ASSERT_TRUE(listener_->WaitFor("removed", IdOf(node)));
    }
    // The descriptors go once the last transfer has let go of them.
    const auto settled = [&before](std::map<std::string, int> now) {
        return now["eventfd"] == before.at("eventfd") && now["pts"] == before.at("pts");
    };
    std::map<std::string, int> after = OpenDescriptors();
    for (const auto deadline = Clock::now() + 10s; !settled(after) && Clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        after = OpenDescriptors();
    }
    EXPECT_EQ(after["eventfd"], before.at("eventfd"));
    EXPECT_EQ(after["pts"], before.at("pts"));
}

// A port on loopback where nothing listens: every attempt is refused.
uint16_t RefusingPort(int* holder)
{
    *holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(*holder, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(*holder, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

TEST_F(UpdateChain, SocketDongleThatNeverAcceptsGetsConnectTimeout)
{
    int holder = -1;
    const uint16_t port = RefusingPort(&holder);
    farrow_test::LogCapture log;
    {
        dongle::UpdateClient client;
        client.SetDongleEndpoint("127.0.0.1", port);
        client.SetSocketReadyLimitForTest(2s);
        client.SetDongleEventListener(listener_);
        testbed_.Add(Spec("ZUZ;DX40;socket", 5, "1-5"));
        Event error;
        ASSERT_TRUE(listener_->WaitFor("error", IdOf(5), &error));
        EXPECT_EQ(error.value, 2009);
        // Where it was to be reached, and for how long it was tried.
        EXPECT_EQ(listener_->CauseOf(IdOf(5)), "no connection to 127.0.0.1:" + std::to_string(port) + " within 2 s");
        EXPECT_EQ(listener_->KindsOf(IdOf(5)), (std::vector<std::string>{"insert", "error"}));
        // The session is stored all the same.
        EXPECT_NE(client.GetSession(IdOf(5)), nullptr);
    }
    ::close(holder);
    EXPECT_TRUE(log.Contains("connect dongle fail, ip: 127.0.0.1, port: " + std::to_string(port))) << log.Text();
}

TEST(DongleEndpoint, ParsesHostAndPort)
{
    struct Case {
        std::string text;
        bool ok;
        std::string address;
        uint16_t port;
    } cases[] = {
        {"127.0.0.5", true, "127.0.0.5", 20001},
        {"127.0.0.5:2345", true, "127.0.0.5", 2345},
        {"[::1]:7", true, "::1", 7},
        {"[::1]", true, "::1", 20001},
        {"::1", true, "::1", 20001},
        {"127.0.0.5:", false, "", 0},
        {"127.0.0.5:0", false, "", 0},
        {"127.0.0.5:65536", false, "", 0},
        {"127.0.0.5:http", false, "", 0},
        {":20001", false, "", 0},
        {"[::1", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string address;
        uint16_t port = 0;
        EXPECT_EQ(dongle::ParseDongleEndpoint(c.text, address, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
