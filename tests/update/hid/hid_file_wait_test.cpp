// HidFile's waits and report handling against a stand-in device (Linux: a
// SOCK_SEQPACKET peer; Windows: a named pipe opened with overlapped requests,
// which has no HID capabilities, so the protocol's report lengths hold).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/hid/local_data_proxy/hid_file.h"

#ifdef _WIN32
#  include <windows.h>

#  include "windows/pipe_peer.h"
#else
#  include <unistd.h>

#  include "seqpacket_peer.h"
#endif

namespace {

using dongle::HidFile;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Peer = farrow_test::PipePeer;
// On Windows the pipe name carries the process id and the test's name, so each test of each run
// listens on a name of its own.
std::string PeerName(const char* test)
{
    return "marlix-hid-" + std::to_string(GetCurrentProcessId()) + "-" + test;
}
#else
using Peer = farrow_test::SeqpacketPeer;
// On Linux the socket path lies in gtest's temporary directory and ends in ".sock"; the process id
// and test name keep the paths of different tests and runs apart.
std::string PeerName(const char* test)
{
    return ::testing::TempDir() + "marlix-hid-" + std::to_string(::getpid()) + "-" + test + ".sock";
}
#endif

// Whole milliseconds on the steady clock since start, truncated by duration_cast, so a wall-clock
// change cannot skew a measured wait.
long long MillisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Example: Report(1, 64, 0x3C) is 0x01 followed by 63 bytes of 0x3C. The size must be at least 1,
// since byte 0 is always overwritten with the id.
Bytes Report(uint8_t id, size_t size, uint8_t fill)
{
    Bytes report(size, fill);
    report[0] = id;
    return report;
}

class HidFileWait : public ::testing::Test {
protected:
    // The peer is built here, before SetUp, and is named after the running test; SetUp then opens
    // that same path with the HidFile.
    HidFileWait() : peer_(PeerName(::testing::UnitTest::GetInstance()->current_test_info()->name())) {}
    // An ASSERT failing in SetUp skips the test body, and the path is printed with it.
    void SetUp() override { ASSERT_TRUE(file_.OpenFile(peer_.Path())) << peer_.Path(); }
    void TearDown() override { file_.CloseFile(); }

    Peer peer_;
    HidFile file_;
};

TEST_F(HidFileWait, ReadEndsAtItsLimitAndTheNextReadTakesTheNextReport)
{
    // Nothing is sent before this read, so the read can only end at its limit.
    ASSERT_TRUE(peer_.Accept());
    Bytes buffer(64);
    const auto start = Clock::now();
    // The 300 ms limit is a lower bound on the wait; the extra 5000 ms only leaves room for a slow
    // machine.
    EXPECT_EQ(file_.Read(buffer.data(), 64, 300), -1);
    const long long waited = MillisSince(start);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 300 + 5000);
    EXPECT_EQ(file_.LastError().kind, dongle::HidErrorKind::TimedOut);

    // The timed-out request is gone: the next report goes to the next read, whole.
    ASSERT_TRUE(peer_.Send(Report(1, 64, 0x3C)));
    // A result of 0 is success, and the buffer must match the sent report byte for byte.
    ASSERT_EQ(file_.Read(buffer.data(), 64, 5000), 0);
    EXPECT_EQ(buffer, Report(1, 64, 0x3C));
}

TEST_F(HidFileWait, CloseFileFromAnotherThreadEndsAPendingRead)
{
    ASSERT_TRUE(peer_.Accept());
    std::atomic_bool reading{false};
    const auto start = Clock::now();
    // The 60 s limit is far beyond the 20 s checked below, so only CloseFile can end this read in
    // time.
    auto read = std::async(std::launch::async, [this, &reading] {
        Bytes buffer(64);
        reading = true;
        return file_.Read(buffer.data(), 64, 60000);
    });
    while (!reading) {
        std::this_thread::yield();
    }
    // The flag is set just before Read is entered, so the 200 ms sleep lets the read become
    // pending before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    file_.CloseFile();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(read.get(), -1);
    EXPECT_LT(MillisSince(start), 20000);
    // Closed for good: nothing more goes out until it is opened again.
    const Bytes report(2048, 1);
    EXPECT_EQ(file_.Write(report.data(), 2048, 1), -1);
}

TEST_F(HidFileWait, WritesEachReportFromItsStrideAndReadsOnlyReports1And5)
{
    ASSERT_TRUE(peer_.Accept());
    Bytes data(3 * 2048);
    for (size_t i = 0; i < data.size(); ++i) {
        // Each byte depends on its index and on its report number (i / 2048). Example: i = 2048
        // gives 14336 + 1, which is 1 modulo 256. A report sent twice or out of order would then
        // not match.
        data[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    }
    // The second argument is the stride and the third the count: three reports of 2048 bytes, each
    // expected as its own message at the peer.
    ASSERT_EQ(file_.Write(data.data(), 2048, 3), 0);
    for (size_t i = 0; i < 3; ++i) {
        const auto message = peer_.Receive();
        ASSERT_TRUE(message) << "report " << i;
        EXPECT_EQ(*message, Bytes(data.begin() + i * 2048, data.begin() + (i + 1) * 2048)) << "report " << i;
    }

    struct Case {
        uint8_t id;
        int result;
    };
    // Reports with ids 1 and 5 are read (0); ids 2 and 0 are refused with -1.
    for (const Case& c : {Case{1, 0}, Case{5, 0}, Case{2, -1}, Case{0, -1}}) {
        SCOPED_TRACE(static_cast<int>(c.id));
        ASSERT_TRUE(peer_.Send(Report(c.id, 64, 0x11)));
        Bytes buffer(64);
        EXPECT_EQ(file_.Read(buffer.data(), 64, 5000), c.result);
        if (c.result != 0) {
            // A refused report leaves the file open for the next one.
            EXPECT_EQ(file_.LastError().kind, dongle::HidErrorKind::BadReport);
        }
    }
}

}  // namespace
