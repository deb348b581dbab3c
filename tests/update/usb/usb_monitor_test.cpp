// The udev backend of the USB monitor and GetUsbInfo on a umockdev testbed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "common/hid/hid_device_id.h"
#include "farrow/usb_event_monitor.h"
#include "log_capture.h"
#include "usb_testbed.h"

namespace {

using farrow_test::LogCapture;
using farrow_test::UsbHidSpec;
using farrow_test::UsbTestbed;
using Clock = std::chrono::steady_clock;

// Counts the occurrences of what in text; each search resumes one character past the previous
// match, so overlapping matches count too.
size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++count;
    }
    return count;
}

// The id the monitor reports for a hidraw node: IdOf(0x2B9D, 0x0F52, 0, 3) names /dev/hidraw3.
std::string IdOf(uint16_t vid, uint16_t pid, uint8_t interface, int hidraw)
{
    return dongle::MakeHidDeviceId(vid, pid, interface, "/dev/hidraw" + std::to_string(hidraw));
}

// Collects the event texts that the monitor thread delivers.
class EventQueue {
public:
    dongle::UsbEventMonitor::Callback Callback()
    {
        // Runs on the monitor's thread. The lock guards texts_ against Next on the test thread,
        // and notify_all wakes a waiting Next.
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.push_back(text);
            arrived_.notify_all();
        };
    }

    // Returns the oldest text, in arrival order, waiting up to limit_ms for one. It returns
    // nullopt on timeout, which the tests use to show that no further event came.
    std::optional<std::string> Next(int limit_ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate form also returns at once for texts queued before the call, and it ignores
        // spurious wakeups.
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(limit_ms), [this] { return !texts_.empty(); })) {
            return std::nullopt;
        }
        std::string text = texts_.front();
        texts_.pop_front();
        return text;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> texts_;
};

class UsbMonitor : public ::testing::Test {
protected:
    // Tests that call SetReportPresent do so before this, while the monitor is still stopped.
    void Start()
    {
        monitor_.SetCallback(events_.Callback());
        monitor_.Start();
    }

    UsbTestbed testbed_;
    EventQueue events_;
    // Members are destroyed in reverse order, so monitor_ goes first, before events_ whose
    // callback it holds and before the testbed it watches.
    dongle::UsbEventMonitor monitor_;
};

TEST_F(UsbMonitor, ArrivalAndRemovalCarryTheSameIdAndTheUsbIdentity)
{
    Start();
    // Add returns the new device's hidraw nodes; the default spec has one interface, on hidraw3.
    const std::string hidraw = testbed_.Add(UsbHidSpec{}).at(0);
    const std::string id = IdOf(0x2B9D, 0x0F52, 0, 3);
    const auto arrival = events_.Next();
    ASSERT_TRUE(arrival);
    EXPECT_EQ(*arrival, "add" + id);

    // The vid matches the filter, so the USB parent's strings and serial are read from the
    // testbed.
    const dongle::UsbInfo info = dongle::GetUsbInfo(*arrival, 0x2B9D);
    EXPECT_EQ(info.vid, 0x2B9D);
    EXPECT_EQ(info.pid, 0x0F52);
    EXPECT_EQ(info.manufacturer, "vendor;DX40;socket");
    EXPECT_EQ(info.product, "DX40");
    EXPECT_EQ(info.serial, "A1B2C3D4");
    EXPECT_EQ(info.hub, "");

    // A real removal can no longer read the parent's attributes; the id must
    // not be rebuilt from whatever sysfs shows by then.
    testbed_.SetAttribute(UsbTestbed::UsbDevicePath("1-3"), "idVendor", "ffff");
    // idVendor now reads ffff, so an id rebuilt at removal would differ; the expected text still
    // carries 2b9d.
    testbed_.Uevent(hidraw, "remove");
    EXPECT_EQ(events_.Next(), "remove" + id);
}

TEST_F(UsbMonitor, DevicePresentAtStartIsRemovedWithItsId)
{
    const std::string hidraw = testbed_.Add(UsbHidSpec{}).at(0);
    Start();
    // The device was added before Start, so the monitor saw no arrival; its removal must still
    // carry the original pid.
    testbed_.SetAttribute(UsbTestbed::UsbDevicePath("1-3"), "idProduct", "ffff");
    testbed_.Uevent(hidraw, "remove");
    EXPECT_EQ(events_.Next(), "remove" + IdOf(0x2B9D, 0x0F52, 0, 3));
}

TEST_F(UsbMonitor, DevicesThereAtStartComeFirstAsPresentWhenAsked)
{
    UsbHidSpec second;
    second.port = "1-4";
    second.interfaces = {{0, 4}};
    const std::string first_node = testbed_.Add(UsbHidSpec{}).at(0);
    testbed_.Add(second);
    // Devices already on the testbed come as "present" texts, in the order they were added here,
    // before any live event.
    monitor_.SetReportPresent(true);
    Start();
    EXPECT_EQ(events_.Next(), "present" + IdOf(0x2B9D, 0x0F52, 0, 3));
    EXPECT_EQ(events_.Next(), "present" + IdOf(0x2B9D, 0x0F52, 0, 4));
    // Present texts identify the device as arrivals do.
    EXPECT_EQ(dongle::GetUsbInfo("present" + IdOf(0x2B9D, 0x0F52, 0, 4), 0x2B9D).manufacturer, "vendor;DX40;socket");

    // An arrival of a device already reported (udev's own queue, a trigger) is no second one.
    testbed_.Uevent(first_node, "add");
    // The first event after the repeated add of the first node is the third device's arrival, so
    // the repeat produced nothing.
    UsbHidSpec third;
    third.port = "1-5";
    third.interfaces = {{0, 5}};
    testbed_.Add(third);
    EXPECT_EQ(events_.Next(), "add" + IdOf(0x2B9D, 0x0F52, 0, 5));
    testbed_.Uevent(first_node, "remove");
    EXPECT_EQ(events_.Next(), "remove" + IdOf(0x2B9D, 0x0F52, 0, 3));
    // Once removed, it may arrive again.
    testbed_.Uevent(first_node, "add");
    // After its removal, the same node's add is reported again; the final 300 ms wait shows no
    // other event followed.
    EXPECT_EQ(events_.Next(), "add" + IdOf(0x2B9D, 0x0F52, 0, 3));
    EXPECT_FALSE(events_.Next(300));
}

TEST_F(UsbMonitor, WithoutTheOptionOnlyLiveEventsCome)
{
    const std::string node = testbed_.Add(UsbHidSpec{}).at(0);
    Start();
    // Without SetReportPresent, nothing comes for the device that was already there.
    EXPECT_FALSE(events_.Next(300));
    testbed_.Uevent(node, "add");
    EXPECT_EQ(events_.Next(), "add" + IdOf(0x2B9D, 0x0F52, 0, 3));
}

TEST_F(UsbMonitor, AnotherVendorGivesOnlyItsVidThroughTheFilter)
{
    UsbHidSpec spec;
    spec.vid = 0x046D;
    spec.pid = 0xC52B;
    spec.manufacturer = "Logitech";
    Start();
    testbed_.Add(spec);
    const auto arrival = events_.Next();
    ASSERT_TRUE(arrival);
    EXPECT_EQ(*arrival, "add" + IdOf(0x046D, 0xC52B, 0, 3));

    // Another vendor's vid fails the 0x2B9D filter, so the info keeps only that vid; pid, strings
    // and serial stay empty.
    const dongle::UsbInfo filtered = dongle::GetUsbInfo(*arrival, 0x2B9D);
    EXPECT_EQ(filtered.vid, 0x046D);
    EXPECT_EQ(filtered.pid, 0);
    EXPECT_EQ(filtered.manufacturer, "");
    EXPECT_EQ(filtered.product, "");
    EXPECT_EQ(filtered.serial, "");

    // A filter of 0 admits any vendor, so pid and strings are read.
    const dongle::UsbInfo all = dongle::GetUsbInfo(*arrival, 0);
    EXPECT_EQ(all.pid, 0xC52B);
    EXPECT_EQ(all.manufacturer, "Logitech");
}

// Each interface is reported once; as collection 01 only when its report descriptor has
// several top-level collections, or cannot be read.
TEST_F(UsbMonitor, EachInterfaceIsReportedOnceMarkedCol01OnlyWithSeveralCollections)
{
    UsbHidSpec spec;
    // Each entry gives the interface number, the hidraw number and the count of top-level
    // collections. Interface 1, with one collection, is the only id expected with
    // MakeHidDeviceId's last argument false.
    spec.interfaces = {{0, 3, 2}, {1, 4, 1}, {2, 5, 3}};
    Start();
    const std::vector<std::string> nodes = testbed_.Add(spec);
    EXPECT_EQ(events_.Next(), "add" + IdOf(0x2B9D, 0x0F52, 0, 3));
    EXPECT_EQ(events_.Next(), "add" + dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 1, "/dev/hidraw4", false));
    EXPECT_EQ(events_.Next(), "add" + IdOf(0x2B9D, 0x0F52, 2, 5));
    // No fourth event comes, so each interface was reported once.
    EXPECT_FALSE(events_.Next(300));

    // A descriptor that is not there, or is malformed, keeps the mark.
    UsbHidSpec other;
    other.port = "1-4";
    other.interfaces = {{0, 6, 1}, {1, 7, 1}};
    const std::vector<std::string> others = testbed_.Add(other);
    // The second device's two arrivals are only consumed here.
    ASSERT_TRUE(events_.Next());
    ASSERT_TRUE(events_.Next());
    // The HID device two levels above its hidraw node holds the descriptor.
    auto hid_of = [](const std::string& node) { return node.substr(0, node.rfind("/hidraw/")); };
    // An empty descriptor, and then a lone end-collection byte that cannot be counted. Each is
    // followed by a remove and an add, so the monitor reads the changed descriptor.
    testbed_.SetAttribute(hid_of(others.at(0)), "report_descriptor", "");
    testbed_.Uevent(others.at(0), "remove");
    testbed_.Uevent(others.at(0), "add");
    testbed_.SetAttribute(hid_of(others.at(1)), "report_descriptor", "\xc0");
    testbed_.Uevent(others.at(1), "remove");
    testbed_.Uevent(others.at(1), "add");
    std::vector<std::string> adds;
    // Drains events until one second passes with none, keeping only the adds.
    while (auto text = events_.Next(1000)) {
        if (text->rfind("add", 0) == 0) {
            adds.push_back(*text);
        }
    }
    // Both re-adds keep IdOf's default marking, though each interface was first added with one
    // collection.
    EXPECT_EQ(adds, (std::vector<std::string>{"add" + IdOf(0x2B9D, 0x0F52, 0, 6), "add" + IdOf(0x2B9D, 0x0F52, 1, 7)}));
}

TEST_F(UsbMonitor, InfoOfAnIdWithoutADeviceKeepsOnlyTheIdentifiers)
{
    LogCapture log;
    // No testbed device has pid 0F57 on hidraw9, so only the ids in the text are kept, and the hub
    // lookup logs its error.
    const dongle::UsbInfo gone = dongle::GetUsbInfo("add" + IdOf(0x2B9D, 0x0F57, 0, 9), 0x2B9D);
    EXPECT_EQ(gone.vid, 0x2B9D);
    EXPECT_EQ(gone.pid, 0x0F57);
    EXPECT_EQ(gone.serial, "");
    EXPECT_TRUE(log.Contains("get hub index error")) << log.Text();
}

TEST_F(UsbMonitor, StartTwiceRunsOneThreadAndStopWakesItAtOnce)
{
    std::string text;
    {
        LogCapture log;
        monitor_.Stop();  // never started: nothing to do
        Start();
        // The second Start logs "alrady running ... " and starts no second thread.
        monitor_.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Clock::now();
        monitor_.Stop();
        // Stop must wake the thread waiting for events and return within 5 s.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
        text = log.Text();
    }
    // Each line appearing once shows that one thread ran and stopped once.
    EXPECT_EQ(CountOf(text, "alrady running ... "), 1u) << text;
    EXPECT_EQ(CountOf(text, "event monitor running..."), 1u) << text;
    EXPECT_EQ(CountOf(text, "event monitor stop"), 1u) << text;

    // A stopped monitor starts again.
    monitor_.Start();
    // The arrival after the restart proves the restarted thread delivers events.
    testbed_.Add(UsbHidSpec{});
    EXPECT_EQ(events_.Next(), "add" + IdOf(0x2B9D, 0x0F52, 0, 3));
}

}  // namespace
