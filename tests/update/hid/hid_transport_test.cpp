// The HID transport against a virtual HID device: a SOCK_SEQPACKET peer in
// the test plays the dongle, one report per message.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "common/hid/hid_device_id.h"
#include "common/hid/local_data_proxy/hid_file.h"
#include "common/hid/local_data_proxy/local_data_proxy.h"
#include "fennic/fennic.h"
#include "log_capture.h"
#include "sanitizer_slowdown.h"
#include "seqpacket_peer.h"
#include "test_support.h"

namespace {

using dongle::HidFile;
using dongle::LocalDataProxy;
using farrow_test::LogCapture;
using farrow_test::SeqpacketPeer;
using farrow_test::TempDir;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 0x7f out of the negative
// range that std::tolower does not accept.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Bytes RandomBytes(size_t size, unsigned seed)
{
    const std::string bytes = farrow_test::PseudoRandomBytes(size, seed);
    return Bytes(bytes.begin(), bytes.end());
}

// Builds a report whose first byte is the report id and whose other bytes are fill. For example,
// InputReport(1, 32) is a 32-byte report with id 1, which the read tests treat as a short report.
Bytes InputReport(uint8_t id, size_t size = 64, uint8_t fill = 0x5a)
{
    Bytes report(size, fill);
    report[0] = id;
    return report;
}

// Uses the steady clock, so changes to the wall clock cannot shorten or stretch a measured wait.
long long MillisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // The search restarts one byte past each hit, so overlapping hits count: "aa" occurs twice in
    // "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++count;
    }
    return count;
}

TEST(HidDeviceId, NamesAnyNodeAndSurvivesLowerCase)
{
    // The nodes hold spaces, '#', '%', '&', braces and upper case. Because the id must equal its
    // own lower-cased form and still give the node back, MakeHidDeviceId has to encode these
    // characters, not copy them.
    const std::string nodes[] = {"/dev/hidraw3", "/tmp/Virtual Dongles/DX40#1.sock", "/run/a%41&mi_01&col02/{x}"};
    for (const std::string& node : nodes) {
        SCOPED_TRACE(node);
        const std::string id = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, node);
        EXPECT_EQ(id, Lower(id));
        // An rfind from position 0 returns 0 only when the id starts with the prefix, so this is a
        // starts-with test.
        EXPECT_EQ(id.rfind("\\\\?\\hid#vid_2b9d&pid_0f52&mi_00&col01#", 0), 0u) << id;
        // Only the identifiers carry the markers that the update client looks for.
        EXPECT_EQ(CountOf(id, "col01"), 1u);
        // Three '#' belong to the fixed layout (after "hid", after "col01" and before the braced
        // suffix), so a '#' inside the node must not show up raw.
        EXPECT_EQ(CountOf(id, "#"), 3u);
        EXPECT_EQ(dongle::HidDeviceNode(id), node);
        std::string found;
        // The id is searched inside a longer text, so a prefix before it does not stop the node
        // from being found.
        ASSERT_TRUE(dongle::FindHidDeviceNode("remove" + id, found));
        EXPECT_EQ(found, node);
    }
    // An ordinary node appears verbatim. The ids are four lower-case hex digits (0x46D gives
    // 046d), and the interface number 2 gives mi_02.
    EXPECT_EQ(dongle::MakeHidDeviceId(0x46D, 0xC52B, 2, "/dev/hidraw0"),
              "\\\\?\\hid#vid_046d&pid_c52b&mi_02&col01#/dev/hidraw0#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    // A plain node is taken as it is.
    EXPECT_EQ(dongle::HidDeviceNode("/dev/hidraw7"), "/dev/hidraw7");
}

class HidTransport : public ::testing::Test {
protected:
    // Upper case in the path: the id that reaches the proxy is lower-cased.
    std::string IdFor(const SeqpacketPeer& peer) const
    {
        return Lower(dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, peer.Path()));
    }

    // The declaration order matters. dir_ is built before peer_, which needs its path, and
    // destroyed after peer_, whose destructor unlinks the socket file inside it.
    TempDir dir_;
    SeqpacketPeer peer_{dir_ / "Dongle-A.sock"};
};

TEST_F(HidTransport, EachReportIsOneMessageTakenFromItsOffset)
{
    struct Case {
        size_t data_size;
        uint32_t report_size;
        size_t reports;
    };
    // Report i is always read from offset i * 2048, whatever the report size. For example, {64,
    // 64, 1} sends one 64-byte report taken from offset 0.
    const Case cases[] = {{3 * 2048, 2048, 3}, {64, 64, 1}};
    LocalDataProxy proxy;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data_size);
        // Seeding with the data size gives the two cases different contents.
        const Bytes data = RandomBytes(c.data_size, static_cast<unsigned>(c.data_size));
        ASSERT_EQ(proxy.SendData(IdFor(peer_), data, c.report_size), 0);
        // Only the first case accepts. The proxy keeps the device open between SendData calls, so
        // later cases reuse the same connection.
        if (&c == &cases[0]) {
            ASSERT_TRUE(peer_.Accept());  // the first transfer opens the device
        }
        for (size_t i = 0; i < c.reports; ++i) {
            const auto message = peer_.Receive();
            ASSERT_TRUE(message);
            const auto begin = data.begin() + static_cast<std::ptrdiff_t>(i * 2048);
            EXPECT_EQ(*message, Bytes(begin, begin + c.report_size)) << "report " << i;
        }
    }
    // Each transfer must produce exactly its own reports and nothing more.
    EXPECT_FALSE(peer_.Receive(100));
}

TEST_F(HidTransport, RefusesDataThatCannotHoldItsReports)
{
    LocalDataProxy proxy;
    // Two 64-byte reports would be read 2048 bytes apart, beyond the data.
    EXPECT_EQ(proxy.SendData(IdFor(peer_), Bytes(128, 1), 64), -1);
    // A report size of zero is refused, as is empty data on the next line.
    EXPECT_EQ(proxy.SendData(IdFor(peer_), Bytes(64, 1), 0), -1);
    EXPECT_EQ(proxy.SendData(IdFor(peer_), Bytes(), 2048), -1);
    // None of the refused calls connected, so the checks run before the device is opened.
    EXPECT_FALSE(peer_.Accept(100));
}

TEST_F(HidTransport, ReadTakesOnlyWholeReportsWithId1Or5)
{
    struct Case {
        Bytes answer;
        int result;
    };
    const Case cases[] = {
        {InputReport(1), 0},      {InputReport(5), 0},      {InputReport(2), -1},
        {InputReport(1, 32), -1}, {InputReport(1, 65), -1},
    };
    LocalDataProxy proxy;
    const std::string id = IdFor(peer_);
    // The send opens the device and sets up the connection that the answers below travel on.
    ASSERT_EQ(proxy.SendData(id, Bytes(2048, 1), 2048), 0);
    ASSERT_TRUE(peer_.Accept());
    ASSERT_TRUE(peer_.Receive());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << int(c.answer[0]) << ", " << c.answer.size() << " bytes");
        ASSERT_TRUE(peer_.Send(c.answer));
        Bytes buffer(64);
        EXPECT_EQ(proxy.RecvData(id, buffer), c.result);
        if (c.result == 0) {
            // On success, the whole 64-byte report, including its id byte, lands in the buffer.
            EXPECT_EQ(buffer, c.answer);
        }
    }
}

TEST_F(HidTransport, ReadTimesOutWithinItsLimit)
{
    HidFile file;
    // The peer never accepts. The connection waits in the listener's backlog, so the open succeeds
    // but no answer can arrive.
    ASSERT_TRUE(file.OpenFile(peer_.Path()));
    Bytes buffer(64);
    const auto start = Clock::now();
    EXPECT_EQ(file.Read(buffer.data(), 64, 300), -1);
    const long long elapsed = MillisSince(start);
    EXPECT_GE(elapsed, 300);
    // The upper bound leaves slack for slow machines but still catches a read that ignores its
    // limit.
    EXPECT_LT(elapsed, 300 + 3000);
    file.CloseFile();
}

TEST_F(HidTransport, AnswerThatCameAfterItsReadTimedOutIsNotTakenForTheNext)
{
    HidFile file;
    ASSERT_TRUE(file.OpenFile(peer_.Path()));
    ASSERT_TRUE(peer_.Accept());
    Bytes buffer(64);
    EXPECT_EQ(file.Read(buffer.data(), 64, 100), -1);
    // This report arrives after its read has already given up, and it sits unread on the
    // connection.
    ASSERT_TRUE(peer_.Send(InputReport(1, 64, 0xAA)));  // the late answer

    LogCapture log;
    const Bytes request(2048, 7);
    ASSERT_EQ(file.Write(request.data(), 2048, 1), 0);
    ASSERT_TRUE(peer_.Receive());
    ASSERT_TRUE(peer_.Send(InputReport(1, 64, 0xBB)));
    ASSERT_EQ(file.Read(buffer.data(), 64, 5000), 0);
    // Byte 1 is the first fill byte after the id. 0xBB proves the stale 0xAA report was discarded
    // between the timed-out read and this one, and the log reports the count.
    EXPECT_EQ(buffer[1], 0xBB);
    EXPECT_TRUE(log.Contains("dropped 1 input report(s)")) << log.Text();
    file.CloseFile();
}

TEST_F(HidTransport, CloseFileWakesABlockedReadAtOnce)
{
    HidFile file;
    ASSERT_TRUE(file.OpenFile(peer_.Path()));
    std::atomic_bool reading{false};
    const auto start = Clock::now();
    auto read = std::async(std::launch::async, [&] {
        Bytes buffer(64);
        // The flag is set just before Read, and the sleep below gives the thread time to actually
        // block. Without them, CloseFile could run before the read starts, and that would test a
        // different case.
        reading = true;
        return file.Read(buffer.data(), 64, 60000);
    });
    while (!reading) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    file.CloseFile();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read.get(), -1);
    EXPECT_LT(MillisSince(start), 10000);
    // The connection was still pending in the backlog. Accepting it now shows that the host side
    // is already closed.
    ASSERT_TRUE(peer_.Accept());
    EXPECT_TRUE(peer_.HostClosed());
}

TEST_F(HidTransport, FailedWriteKeepsFailingUntilReset)
{
    LocalDataProxy proxy;
    const std::string id = IdFor(peer_);
    const Bytes report(2048, 3);
    ASSERT_EQ(proxy.SendData(id, report, 2048), 0);
    ASSERT_TRUE(peer_.Accept());
    ASSERT_TRUE(peer_.Receive());
    // Only the connection is dropped; the listener stays, so the device could be reached again.
    peer_.Drop();  // the device goes away under the open file

    {
        LogCapture log;
        EXPECT_EQ(proxy.SendData(id, report, 2048), -1);
        EXPECT_TRUE(log.Contains("Usb file not found !")) << log.Text();
    }
    {
        // The device listens again, but the file closed itself and has no path.
        LogCapture log;
        EXPECT_EQ(proxy.SendData(id, report, 2048), -1);
        EXPECT_TRUE(log.Contains("file name is null, re open file error")) << log.Text();
        Bytes buffer(64);
        EXPECT_EQ(proxy.RecvData(id, buffer), -1);
    }
    // No reconnect was attempted while the proxy was in the failed state.
    EXPECT_FALSE(peer_.Accept(100));

    proxy.Reset();
    ASSERT_EQ(proxy.SendData(id, report, 2048), 0);
    ASSERT_TRUE(peer_.Accept());
    EXPECT_EQ(peer_.Receive(), report);
}

// Closing a device from another thread (its dongle was pulled out, or the update stops)
// ends the transfer that waits on it at once: a read for an answer that never comes, or
// reports that the device does not take. The host's connection closes, and the device
// stays closed, not opened again, until ResetDevice (the next arrival).
TEST_F(HidTransport, CloseDeviceCutsTheWaitingTransferAndKeepsTheDeviceClosed)
{
    struct Case {
        std::string what;
        std::function<int(LocalDataProxy&, const std::string&)> transfer;
    } cases[] = {
        {"a read",
         [](LocalDataProxy& proxy, const std::string& id) {
             Bytes buffer(64);
             return proxy.RecvData(id, buffer);
         }},
        {"reports the device does not take",
         [](LocalDataProxy& proxy, const std::string& id) { return proxy.SendData(id, Bytes(512 * 2048, 1), 2048); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own peer and path, so one case's closed connection cannot affect the
        // next.
        SeqpacketPeer peer(dir_ / ("Dongle-C" + std::to_string(n++) + ".sock"));
        LocalDataProxy proxy;
        const std::string id = IdFor(peer);
        const Bytes report(2048, 7);
        ASSERT_EQ(proxy.SendData(id, report, 2048), 0);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(peer.Receive());

        auto transfer = std::async(std::launch::async, [&] { return c.transfer(proxy, id); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The transfer must still be pending after 300 ms, which proves it is really blocked
        // before CloseDevice cuts it.
        ASSERT_EQ(transfer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        const auto cut = Clock::now();
        proxy.CloseDevice(id);
        ASSERT_EQ(transfer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // The wake-up must come within the one-second limit as adjusted by SlowedLimit.
        EXPECT_LT(MillisSince(cut), testsupport::SlowedLimit(std::chrono::seconds(1)).count());
        EXPECT_EQ(transfer.get(), -1);
        // The reports that did go out come first.
        while (peer.Receive(200)) {
        }
        EXPECT_TRUE(peer.HostClosed());

        // After CloseDevice, new transfers fail with kind Closed and do not reconnect.
        EXPECT_EQ(proxy.SendData(id, report, 2048), -1);
        EXPECT_EQ(proxy.LastError(id).kind, dongle::HidErrorKind::Closed);
        EXPECT_FALSE(peer.Accept(100));
        // ResetDevice lifts the closed state for this id only; the next send opens a fresh
        // connection.
        proxy.ResetDevice(id);
        ASSERT_EQ(proxy.SendData(id, report, 2048), 0);
        ASSERT_TRUE(peer.Accept());
        EXPECT_EQ(peer.Receive(), report);
    }
}

TEST_F(HidTransport, EachDeviceStaysOpenBesideTheOthers)
{
    SeqpacketPeer other(dir_ / "Dongle-B.sock");
    LocalDataProxy proxy;
    const Bytes report(2048, 9);
    ASSERT_EQ(proxy.SendData(IdFor(peer_), report, 2048), 0);
    ASSERT_TRUE(peer_.Accept());
    ASSERT_TRUE(peer_.Receive());

    ASSERT_EQ(proxy.SendData(IdFor(other), report, 2048), 0);
    ASSERT_TRUE(other.Accept());
    EXPECT_EQ(other.Receive(), report);
    // Opening the second device did not close the first.
    EXPECT_FALSE(peer_.HostClosed(200));
    // The first device's file is still the one in use: no second connection.
    ASSERT_EQ(proxy.SendData(IdFor(peer_), Bytes(2048, 8), 2048), 0);
    EXPECT_EQ(peer_.Receive(), Bytes(2048, 8));
    // Without a second connection, the first file is proven to still be in use.
    EXPECT_FALSE(peer_.Accept(100));
}

TEST_F(HidTransport, BeyondTheBoundTheLeastRecentlyUsedIdleDeviceCloses)
{
    SeqpacketPeer other(dir_ / "Dongle-B.sock");
    const Bytes report(2048, 9);
    {
        // One open device at a time: a transfer for another path closes the first.
        LocalDataProxy proxy(1);
        ASSERT_EQ(proxy.SendData(IdFor(peer_), report, 2048), 0);
        ASSERT_TRUE(peer_.Accept());
        ASSERT_TRUE(peer_.Receive());

        ASSERT_EQ(proxy.SendData(IdFor(other), report, 2048), 0);
        EXPECT_TRUE(peer_.HostClosed());
        ASSERT_TRUE(other.Accept());
        EXPECT_EQ(other.Receive(), report);
    }
    {
        // A device in the middle of an exchange is not closed for a newcomer, which fails.
        LocalDataProxy proxy(1);
        ASSERT_EQ(proxy.SendData(IdFor(peer_), report, 2048), 0);
        ASSERT_TRUE(peer_.Accept());
        ASSERT_TRUE(peer_.Receive());
        // The main thread holds the exchange on the first device. The newcomer runs on another
        // thread because the holder's own transfers are let through.
        auto exchange = proxy.LockExchange(IdFor(peer_));
        LogCapture log;
        int sent = 0;
        std::thread([&] { sent = proxy.SendData(IdFor(other), report, 2048); }).join();
        EXPECT_EQ(sent, -1);
        // The newcomer fails and logs that the devices are busy, rather than closing the held
        // device to make room.
        EXPECT_TRUE(log.Contains("hid devices busy")) << log.Text();
        EXPECT_FALSE(peer_.HostClosed(200));
    }
}

// A socket file with nobody listening behind it, as a virtual dongle leaves when it dies.
void LeaveDeadSocket(const std::string& path)
{
    // Binds without listen, then closes. The socket file stays behind, so connecting to it is
    // refused (ECONNREFUSED) rather than not found.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for a terminating zero. The address was zero-initialised, so copying
    // only the path's characters leaves it terminated.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

TEST_F(HidTransport, EachFailureSaysWhy)
{
    using dongle::HidError;
    using dongle::HidErrorKind;
    struct Case {
        const char* name;
        // Runs the failing transfer on file, whose device is peer, and returns its result.
        std::function<int(HidFile& file, SeqpacketPeer& peer)> run;
        HidErrorKind kind;
        int code;
    };
    const std::string dead = dir_ / "dead.sock";
    LeaveDeadSocket(dead);
    // A case returns 0 when a setup step fails, so the -1 expectation catches a broken setup
    // instead of blaming the transport.
    const Case cases[] = {
        {"no such node", [&](HidFile& f, SeqpacketPeer& peer) { return f.OpenFile(dir_ / "absent.sock") ? 0 : -1; },
         HidErrorKind::DeviceGone, ENOENT},
        {"socket nobody serves", [&](HidFile& f, SeqpacketPeer& peer) { return f.OpenFile(dead) ? 0 : -1; },
         HidErrorKind::DeviceGone, ECONNREFUSED},
        {"read before open",
         [&](HidFile& f, SeqpacketPeer& peer) {
             Bytes buffer(64);
             return f.Read(buffer.data(), 64, 100);
         },
         HidErrorKind::NotOpen, 0},
        {"time-out",
         [&](HidFile& f, SeqpacketPeer& peer) {
             Bytes buffer(64);
             return f.OpenFile(peer.Path()) ? f.Read(buffer.data(), 64, 200) : 0;
         },
         HidErrorKind::TimedOut, 0},
        {"device gone during a read",
         [&](HidFile& f, SeqpacketPeer& peer) {
             Bytes buffer(64);
             if (!f.OpenFile(peer.Path()) || !peer.Accept()) {
                 return 0;
             }
             // The dongle side closes its accepted connection, and the pending read is expected to
             // end with DeviceGone and ENODEV.
             peer.Drop();
             return f.Read(buffer.data(), 64, 5000);
         },
         HidErrorKind::DeviceGone, ENODEV},
        {"closed while reading",
         [&](HidFile& f, SeqpacketPeer& peer) {
             if (!f.OpenFile(peer.Path())) {
                 return 0;
             }
             auto read = std::async(std::launch::async, [&] {
                 Bytes buffer(64);
                 return f.Read(buffer.data(), 64, 60000);
             });
             // The sleep lets the read block before CloseFile runs on this thread.
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
             f.CloseFile();
             return read.get();
         },
         HidErrorKind::Closed, 0},
        {"short report",
         [&](HidFile& f, SeqpacketPeer& peer) {
             Bytes buffer(64);
             if (!f.OpenFile(peer.Path()) || !peer.Accept() || !peer.Send(InputReport(1, 32))) {
                 return 0;
             }
             return f.Read(buffer.data(), 64, 5000);
         },
         HidErrorKind::BadReport, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer and HidFile per case keep one case's error from carrying over into the
        // next.
        SeqpacketPeer peer(dir_ / ("case" + std::to_string(index++) + ".sock"));
        HidFile file;
        EXPECT_EQ(c.run(file, peer), -1);
        const HidError cause = file.LastError();
        EXPECT_EQ(cause.kind, c.kind) << cause.ToString();
        EXPECT_EQ(cause.code, c.code) << cause.ToString();
        file.CloseFile();
    }
}

TEST_F(HidTransport, ProxyKeepsTheCauseOfEachDevice)
{
    LocalDataProxy proxy;
    const std::string good = IdFor(peer_);
    const std::string missing = Lower(dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, dir_ / "absent.sock"));
    Bytes buffer(64);
    ASSERT_EQ(proxy.SendData(good, Bytes(2048, 1), 2048), 0);
    ASSERT_TRUE(peer_.Accept());
    // The failure for the missing id must not mark the good id as failed; errors are kept per
    // device.
    EXPECT_EQ(proxy.RecvData(missing, buffer), -1);
    EXPECT_EQ(proxy.LastError(missing).kind, dongle::HidErrorKind::DeviceGone) << proxy.LastError(missing).ToString();
    EXPECT_FALSE(proxy.LastError(good).IsError()) << proxy.LastError(good).ToString();

    // The device goes away under the open file; later transfers say it is not open.
    peer_.Drop();
    // The first read after the drop finds the device gone, and the file closes itself. The second
    // read then finds nothing open.
    EXPECT_EQ(proxy.RecvData(good, buffer), -1);
    EXPECT_EQ(proxy.LastError(good).kind, dongle::HidErrorKind::DeviceGone) << proxy.LastError(good).ToString();
    EXPECT_EQ(proxy.RecvData(good, buffer), -1);
    EXPECT_EQ(proxy.LastError(good).kind, dongle::HidErrorKind::NotOpen) << proxy.LastError(good).ToString();
    EXPECT_EQ(proxy.LastError(missing).kind, dongle::HidErrorKind::DeviceGone);
}

TEST_F(HidTransport, DeviceThatCannotOpenFailsWithItsPath)
{
    LocalDataProxy proxy;
    const std::string missing = Lower(dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, dir_ / "absent.sock"));
    LogCapture log;
    Bytes buffer(64);
    EXPECT_EQ(proxy.RecvData(missing, buffer), -1);
    // The message must carry the id exactly as received, in lower case. "devece" is matched as it
    // stands.
    EXPECT_TRUE(log.Contains("devece [" + missing + "] open fail")) << log.Text();
}

TEST_F(HidTransport, TenOpensWithinASecondLogOneInfoLine)
{
    // With the level at Trace every open is logged, so the test can see which level each open got.
    // The level is restored to Info afterwards.
    fennic::v3::SetLevel(fennic::v3::Trace);
    std::string text;
    {
        LogCapture log;
        HidFile file;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(file.OpenFile(peer_.Path()));
            file.CloseFile();
        }
        text = log.Text();
    }
    fennic::v3::SetLevel(fennic::v3::Info);
    EXPECT_EQ(CountOf(text, "open hid file: "), 10u) << text;
    size_t info = 0;
    size_t trace = 0;
    // Splits the text into lines. The last line, which may have no trailing newline, runs to the
    // end of the text.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        if (line.find("open hid file: ") != std::string::npos) {
            info += line.find("[I]") != std::string::npos ? 1 : 0;
            trace += line.find("[T]") != std::string::npos ? 1 : 0;
        }
        start = end + 1;
    }
    // Within a second, only the first open logs at Info and the nine repeats log at Trace.
    EXPECT_EQ(info, 1u) << text;
    EXPECT_EQ(trace, 9u) << text;
}

TEST_F(HidTransport, HeldExchangeKeepsOtherTransfersToItsDeviceOut)
{
    SeqpacketPeer other(dir_ / "Dongle-B.sock");
    LocalDataProxy proxy;
    const std::string id = IdFor(peer_);
    auto exchange = proxy.LockExchange(id);
    std::atomic_bool sent{false};
    std::thread same([&] {
        // This send from a second thread waits while the main thread holds the exchange; its
        // result is not checked.
        proxy.SendData(id, Bytes(2048, 4), 2048);
        sent = true;
    });
    // Transfers of the holder itself still go through.
    ASSERT_EQ(proxy.SendData(id, Bytes(2048, 5), 2048), 0);
    ASSERT_TRUE(peer_.Accept());
    EXPECT_EQ(peer_.Receive(), Bytes(2048, 5));
    // Another device is not held up by it.
    std::thread([&] { EXPECT_EQ(proxy.SendData(IdFor(other), Bytes(2048, 6), 2048), 0); }).join();
    ASSERT_TRUE(other.Accept());
    EXPECT_EQ(other.Receive(), Bytes(2048, 6));
    // The sleep gives the blocked sender time to finish if the lock did not hold it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(sent);
    exchange.unlock();
    same.join();
    EXPECT_TRUE(sent);
    // The held-back report goes out only after the unlock, behind the holder's report.
    EXPECT_EQ(peer_.Receive(), Bytes(2048, 4));
}

}  // namespace
