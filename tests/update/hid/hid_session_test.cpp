// The HID session against an in-process dongle: information fields and their
// checks, the version budget, pairing, the update script's instructions and
// special lines, and the messages of the authentication exchange.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/hid_session/hid_session.h"
#include "fake_hid_dongle.h"
#include "log_capture.h"
#include "sanitizer_slowdown.h"
#include "test_support.h"

namespace dongle {
namespace {

using farrow_test::FakeHidDongle;
using farrow_test::FakeMessage;
using farrow_test::FakeResult;
using farrow_test::LogCapture;
using farrow_test::TempDir;
using farrow_test::WriteFile;

// A get-info reply in bytes 48-63 of the final report.
FakeResult InfoReply(uint8_t field, const std::string& value, uint8_t type = 4)
{
    // The five head bytes go to extra[2..6], with the type first and the echoed field id last. The
    // value goes from extra[8], cut to 8 bytes, so "20240517" fills it exactly.
    FakeResult r;
    const uint8_t head[] = {type, 1, 0x04, 0x01, field};
    std::copy(std::begin(head), std::end(head), r.extra.begin() + 2);
    std::copy(value.begin(), value.begin() + std::min<size_t>(value.size(), 8), r.extra.begin() + 8);
    return r;
}

// Answers get-info for the fields it has; others fail.
std::function<FakeResult(const FakeMessage&)> InfoDongle(std::map<int, std::string> fields)
{
    // The map is captured by value, so the lambda keeps its own copy after the argument is gone.
    // The field id is read from data[3], where the request puts it (22 in the request checked
    // below). Messages other than get-info (type 4) get a default result, and unknown fields get
    // status 2.
    return [fields](const FakeMessage& m) {
        FakeResult r;
        if (m.type != 4) {
            return r;
        }
        const auto it = fields.find(m.data[3]);
        if (it == fields.end()) {
            r.status = 2;
            return r;
        }
        return InfoReply(m.data[3], it->second);
    };
}

class HidSessionTest : public testing::Test {
protected:
    // dongle_ is declared before session_, so it already exists when session_'s initializer hands
    // it to the HidClient.
    std::shared_ptr<FakeHidDongle> dongle_ = std::make_shared<FakeHidDongle>();
    HidSession session_{DongleType::DX40, std::make_shared<HidClient>("/dev/hidraw-test", dongle_)};

    // Field ids of the get-info messages, in the order they were sent.
    std::vector<int> InfoFieldsAsked() const
    {
        std::vector<int> ids;
        for (const auto& m : dongle_->messages) {
            if (m.type == 4) {
                ids.push_back(m.data[3]);
            }
        }
        return ids;
    }
};

TEST_F(HidSessionTest, InfoRequestAndReplyChecks)
{
    dongle_->on_message = InfoDongle({{22, "20240517"}});
    int64_t elapsed = -1;
    EXPECT_EQ(session_.GetDongleInfo("new_date", 1000, &elapsed), "20240517");
    EXPECT_GE(elapsed, 0);
    ASSERT_EQ(dongle_->messages.size(), 1u);
    // The request is 16 bytes, with the field id at index 3.
    EXPECT_EQ(dongle_->messages[0].data,
              (std::vector<uint8_t>{0x04, 0x01, 0x03, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The message carries a 3000 ms limit, although the budget passed in is 1000.
    EXPECT_EQ(dongle_->messages[0].limit_ms, 3000u);
    EXPECT_EQ(dongle_->messages[0].type, 4u);

    // A reply that does not echo the request is refused.
    struct Case {
        FakeResult reply;
        const char* line;
    };
    // Each reply breaks one echo: the wrong field (21 for new_date's 22) or the wrong type (3 for
    // 4). The log line shows the type, field and the other head bytes.
    const Case cases[] = {
        {InfoReply(21, "1.0"), "response error, code: 1, type: 4, cid: 4, cos: 1, c_code: 21, field: new_date"},
        {InfoReply(22, "1.0", 3), "response error, code: 1, type: 3, cid: 4, cos: 1, c_code: 22, field: new_date"},
    };
    for (const Case& c : cases) {
        // c is captured by reference; it lives for the whole iteration in which the lambda is
        // used.
        dongle_->on_message = [&](const FakeMessage&) { return c.reply; };
        LogCapture log;
        EXPECT_EQ(session_.GetDongleInfo("new_date", 1000, &elapsed), "");
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }

    // An unknown field sends nothing.
    const size_t before = dongle_->messages.size();
    elapsed = -1;
    // "serial" maps to no field id, so nothing is sent, but elapsed is still written.
    EXPECT_EQ(session_.GetDongleInfo("serial", 1000, &elapsed), "");
    EXPECT_EQ(dongle_->messages.size(), before);
    EXPECT_GE(elapsed, 0);
}

TEST_F(HidSessionTest, InfoBudgetOutsideTheRangeBecomes200)
{
    // With polls_before at -1, no result ever shows, so every query runs until its limit.
    dongle_->on_message = [](const FakeMessage&) {
        FakeResult r;
        r.polls_before = -1;
        return r;
    };
    // 100 lies below the accepted range and 60001 above it. Both are logged as "> 200" and cost at
    // least 200 ms.
    for (int64_t budget : {100, 60001}) {
        LogCapture log;
        int64_t elapsed = 0;
        EXPECT_EQ(session_.GetDongleInfo("version", budget, &elapsed), "");
        EXPECT_TRUE(log.Contains("> 200")) << log.Text();
        EXPECT_TRUE(log.Contains("query dongle info error, field: version"));
        EXPECT_GE(elapsed, 200);
    }
}

TEST_F(HidSessionTest, VersionFromNewOldOrNoFields)
{
    struct Case {
        std::map<int, std::string> fields;
        std::string version;
        std::vector<int> asked;
    };
    // The version is date_time_version, from new fields 22, 23 and 21, and each missing part
    // becomes "unknown". In case one, "old" in field 4 is never used, because the old fields 5, 6
    // and 4 are not asked. Case three shows that answering field 23 alone is enough to skip them.
    // When the new fields do not answer, all six fields are asked.
    const Case cases[] = {
        {{{21, "2.1.0"}, {22, "20240517"}, {23, "1200"}, {4, "old"}}, "20240517_1200_2.1.0", {22, 23, 21}},
        {{{4, "1.9"}, {5, "20230101"}, {6, "0800"}}, "20230101_0800_1.9", {22, 23, 21, 5, 6, 4}},
        {{{23, "1200"}}, "unknown_1200_unknown", {22, 23, 21}},
        {{{4, "1.9"}}, "unknown_unknown_1.9", {22, 23, 21, 5, 6, 4}},
        {{}, "unknown_unknown_unknown", {22, 23, 21, 5, 6, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The shared dongle's message log is cleared per case, so InfoFieldsAsked sees only this
        // case's queries.
        dongle_->messages.clear();
        dongle_->on_message = InfoDongle(c.fields);
        EXPECT_EQ(session_.GetDongleVersion(), c.version);
        EXPECT_EQ(InfoFieldsAsked(), c.asked);
    }
}

TEST_F(HidSessionTest, VersionQueriesShareOneBudget)
{
    // A dongle whose results never show. The first query takes the whole 3000 ms; the next
    // finds no more left than that and gets the 200 ms minimum; the one after gets what is
    // left less the short query's time, and so on.
    dongle_->on_message = [](const FakeMessage&) {
        FakeResult r;
        r.polls_before = -1;
        return r;
    };
    LogCapture log;
    EXPECT_EQ(session_.GetDongleVersion(), "unknown_unknown_unknown");
    const std::string& text = log.Text();
    std::vector<long> limits;
    // Each "time out: " is followed by the next " > " and the integer after it, which is that
    // query's limit. std::stol stops at the first character that is not a digit.
    for (size_t at = text.find("time out: "); at != std::string::npos; at = text.find("time out: ", at + 1)) {
        limits.push_back(std::stol(text.substr(text.find(" > ", at) + 3)));
    }
    ASSERT_EQ(limits.size(), 6u) << text;
    EXPECT_EQ(limits[0], 3000);
    EXPECT_EQ(limits[1], 200);
    EXPECT_EQ(limits[3], 200);
    EXPECT_EQ(limits[5], 200);
    EXPECT_LT(limits[2], 2800);  // 3000 less the 200 ms query
    EXPECT_GT(limits[2], 2000);
    // Each later long query must have lost at least one more 200 ms short query from the shared
    // budget.
    EXPECT_LT(limits[4], limits[2] - 199);
    EXPECT_EQ(InfoFieldsAsked(), (std::vector<int>{22, 23, 21, 5, 6, 4}));
}

TEST_F(HidSessionTest, PairMessagesAndFailureCodes)
{
    const std::vector<uint8_t> conf = {'n', 'e', 't', 'w', 'o', 'r', 'k', '\n'};
    // Pair runs the start, file transfer, sync and stop sequence, with the conf bytes as the file.
    ASSERT_FALSE(session_.Pair(conf).IsError());
    EXPECT_EQ(dongle_->CommandTexts(), (std::vector<std::string>{"start update:", "sendfile:", "filedata:", "filedone:",
                                                                 "runcmd:sync", "stop update:"}));
    EXPECT_EQ(dongle_->messages[0].length, 14u);
    EXPECT_EQ(dongle_->messages[0].limit_ms, 3000u);  // 60000 goes out as 3000
    const auto& start = dongle_->messages[1].data;
    // The start frame holds the destination path from byte 32, and its final byte is left out of
    // the comparison.
    EXPECT_EQ(std::string(start.begin() + 32, start.end() - 1), "/data/wifi/wpa_supplicant.conf");

    struct Case {
        std::string failing;
        int code;
        std::string message;
    };
    // The dongle refuses only the named step (status 2). Each failing step gets its own code from
    // 1101 to 1104, and all of them log "pari fail".
    const Case cases[] = {
        {"start update:", 1101, "hid pair, send cmd [start update] error"},
        {"filedata:", 1102, "hid write pair info fail"},
        {"runcmd:sync", 1103, "hid runcmd:sync fail"},
        {"stop update:", 1104, "hid pair, runcmd:stop update: fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        dongle_->on_message = [&](const FakeMessage& m) {
            FakeResult r;
            r.status = m.Text() == c.failing ? 2 : 1;
            return r;
        };
        LogCapture log;
        const Error e = session_.Pair(conf);
        EXPECT_EQ(e.GetCode(), c.code);
        EXPECT_EQ(e.GetMessage(), c.message);
        EXPECT_TRUE(log.Contains("pari fail"));
    }
}

class HidSessionUpdateTest : public HidSessionTest {
protected:
    // Update reads the script from this fixed path under the package directory. The missing-script
    // error below names the same path.
    void Script(const std::string& text) { WriteFile(dir_ / "kessa/brim/updater/script", text); }

    TempDir dir_;
};

TEST_F(HidSessionUpdateTest, ScriptInstructions)
{
    WriteFile(dir_ / "app.bin", std::string(3000, 'a'));
    WriteFile(dir_ / "sub/abs.bin", "xyz");
    // The lines are handled in order. An empty line is skipped. "c:" with no command is logged as
    // invalid, "x:" as unknown, and "p:abc" as a number error with no progress. "p:40" and "p:70"
    // report progress. "f:source:::dest" sends a package file. "c:play" gets the last sent file's
    // size, 3000, appended.
    Script(
        "c:mkdir -p /tmp/x\n"
        "\n"
        "c:\n"
        "x:abc\n"
        "p:abc\n"
        "p:40\n"
        "f:app.bin:::/tmp/video\n"
        "c:play /tmp/video\n"
        "f:sub/abs.bin:::/tmp/abs.bin\n"
        "p:70\n");
    std::vector<int> reported;
    std::vector<std::string> transfers;
    // The callback gets the destination path, the bytes sent so far and the file's size.
    session_.SetTransferProgress([&](const std::string& name, uint64_t sent, uint64_t total) {
        transfers.push_back(name + " " + std::to_string(sent) + "/" + std::to_string(total));
    });
    LogCapture log;
    const Error e = session_.Update(dir_.Path(), [&](int p) { reported.push_back(p); });
    EXPECT_FALSE(e.IsError()) << e.GetMessage();
    EXPECT_EQ(reported, (std::vector<int>{40, 70}));
    // The 3000 bytes take two reports: the first one's share is told as it goes out.
    EXPECT_EQ(transfers, (std::vector<std::string>{"/tmp/video 0/3000", "/tmp/video 1998/3000", "/tmp/video 3000/3000",
                                                   "/tmp/abs.bin 0/3", "/tmp/abs.bin 3/3"}));
    // GetProgress keeps the last reported percentage.
    EXPECT_EQ(session_.GetProgress(), 70);
    EXPECT_EQ(dongle_->CommandTexts(),
              (std::vector<std::string>{"start update:", "runcmd:mkdir -p /tmp/x",
                                        "sendfile:", "filedata:", "filedone:", "runcmd:play /tmp/video 3000",
                                        "sendfile:", "filedata:", "filedone:", "stop update:"}));
    // Index 6 is the second sendfile: start, mkdir, sendfile, filedata, filedone, play, then this
    // one. Its destination comes from the text after ":::", while the source "sub/abs.bin" is read
    // from the package.
    const auto& abs_start = dongle_->messages[6].data;
    EXPECT_EQ(std::string(abs_start.begin() + 32, abs_start.end() - 1), "/tmp/abs.bin");
    EXPECT_TRUE(log.Contains("invalid script: [c:]"));
    EXPECT_TRUE(log.Contains("read unkown script, line: x:abc"));
    EXPECT_TRUE(log.Contains("string to number error, string: abc, message: "));
    EXPECT_TRUE(
        log.Contains("enter send video command: runcmd:play /tmp/video 3000, video size: 3000, send result : "
                     "true"));
    EXPECT_TRUE(log.Contains("no on_start_update_, not need sip win img"));
    EXPECT_TRUE(log.Contains("hid stop update, cost "));
}

TEST_F(HidSessionUpdateTest, SpecialLinesPauseAndSync)
{
    // This gadget line brings a 1500 ms "platform delay" before it is sent. The LED line brings a
    // first and a second 1500 ms delay, each followed by a sync.
    const std::string gadget = "c:echo /dev/sda > /sys/devices/platform/fsl-usb2-udc/gadget/gadget-lun0/file";
    Script(gadget + "\nc:echo \"f\" > /proc/brim_led\n");
    // The two syncs after the LED line are not checked: failing ones do not stop the update.
    dongle_->on_message = [](const FakeMessage& m) {
        FakeResult r;
        r.status = m.Text() == "runcmd:sync" ? 2 : 1;
        return r;
    };
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const Error e = session_.Update(dir_.Path(), nullptr);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(e.IsError()) << e.GetMessage();
    // 4500 ms is the three 1500 ms pauses together.
    EXPECT_GE(spent, std::chrono::milliseconds(4500));
    EXPECT_EQ(dongle_->CommandTexts(), (std::vector<std::string>{"start update:", "runcmd:" + gadget.substr(2),
                                                                 "runcmd:echo \"f\" > /proc/brim_led", "runcmd:sync",
                                                                 "runcmd:sync", "stop update:"}));
    const std::string& text = log.Text();
    // The log positions prove the pauses' order: platform, then first, then second.
    const size_t platform = text.find("platform delay 1500ms");
    const size_t first = text.find("first delay 1500ms");
    const size_t second = text.find("second delay 1500ms");
    ASSERT_NE(platform, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(platform, first);
    EXPECT_LT(first, second);
}

// Interrupt, from another thread, cuts the script's pauses: the update fails at once
// with 2203, and nothing more goes to the dongle, not even "stop update:".
TEST_F(HidSessionUpdateTest, InterruptCutsThePauses)
{
    using namespace std::chrono_literals;
    const std::string gadget = "c:echo /dev/sda > /sys/devices/platform/fsl-usb2-udc/gadget/gadget-lun0/file";
    const std::string led = "c:echo \"f\" > /proc/brim_led";
    const std::string empty = "c:echo \"\" > /tmp/flag";
    // The interrupt comes 300 ms in, during a pause. last_sent is the command sent just before
    // that pause.
    struct Case {
        std::string what;
        std::string script;
        std::string last_sent;
    } cases[] = {
        {"the pause before the gadget line", gadget + "\n" + led + "\n", "start update:"},
        {"the pauses after the LED line", led + "\n" + gadget + "\n", "runcmd:" + led.substr(2)},
        // Ten attempts 100 ms apart, each refused.
        {"the pauses between the attempts of an empty echo", empty + "\nc:sync\n", "runcmd:" + empty.substr(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its own dongle and session, so one case's interrupt and messages stay
        // out of the next case.
        auto dongle = std::make_shared<FakeHidDongle>();
        dongle->on_message = [](const FakeMessage& m) {
            FakeResult r;
            // Only the empty echo is refused. The gadget and LED cases never fail a command, so
            // only the interrupt ends them.
            r.status = m.Text().find("echo \"\"") != std::string::npos ? 2 : 1;
            return r;
        };
        HidSession session(DongleType::DX40, std::make_shared<HidClient>("/dev/hidraw-test", dongle));
        Script(c.script);
        // The thread holds the session by reference and is joined before the session goes out of
        // scope.
        std::thread stopper([&session] {
            std::this_thread::sleep_for(300ms);
            session.Interrupt();
        });
        const auto start = std::chrono::steady_clock::now();
        const Error e = session.Update(dir_.Path(), nullptr);
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        stopper.join();
        EXPECT_EQ(e.GetCode(), 2203) << e.GetMessage();
        EXPECT_EQ(e.GetMessage().rfind("update stopped: ", 0), 0u) << e.GetMessage();
        // The limit is 300 ms plus a 1 s margin, passed through SlowedLimit. A full pause sequence
        // would exceed it.
        EXPECT_LT(spent, 300ms + testsupport::SlowedLimit(1s)) << spent.count();
        const std::vector<std::string> sent = dongle->CommandTexts();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), c.last_sent);
    }
}

TEST_F(HidSessionUpdateTest, FailuresStopBeforeStopUpdate)
{
    WriteFile(dir_ / "app.bin", "abc");
    struct Case {
        std::string script;
        std::string fail_text;  // the dongle fails this message
        int code;
        std::string message;
        std::string last;  // the last message sent
        // What the session tells of it beyond the message: the dongle's refusal, or
        // nothing when no exchange failed.
        std::string cause;
    };
    const std::string refused = "refused by the dongle: response status 2";
    // "c:cat /tmp/video" comes before any file is sent, so the appended size is 0. A missing
    // source or a file line without ":::" fails before sendfile, so "start update:" is the last
    // message, and no exchange failed, so LastFailure is empty.
    const Case cases[] = {
        {"c:false\nc:true\n", "runcmd:false", 1004, "hid run cmd [false] fail", "runcmd:false", refused},
        {"c:cat /tmp/video\n", "runcmd:cat /tmp/video 0", 1004, "hid rum cmd [cat /tmp/video] fail",
         "runcmd:cat /tmp/video 0", refused},
        {"f:missing.bin:::/tmp/m\n", "", 1004, "send file [missing.bin] to [/tmp/m] fail", "start update:", ""},
        {"f:app.bin\nc:true\n", "", 1004, "file line [app.bin] has no \":::\" destination", "start update:", ""},
        {"c:true\n", "start update:", 1004, "hid update, send cmd [start update] error", "start update:", refused},
        {"c:true\n", "stop update:", 1004, "hid update, send cmd [stop update] error", "stop update:", refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Script(c.script);
        dongle_->messages.clear();
        // Only the message whose text equals fail_text is refused. The empty fail_text of the file
        // cases matches no message.
        dongle_->on_message = [&](const FakeMessage& m) {
            FakeResult r;
            r.status = m.Text() == c.fail_text ? 2 : 1;
            return r;
        };
        const Error e = session_.Update(dir_.Path(), nullptr);
        EXPECT_EQ(e.GetCode(), c.code);
        EXPECT_EQ(e.GetMessage(), c.message);
        // LastFailure gives the dongle's refusal, with status 2, when an exchange failed.
        EXPECT_EQ(session_.LastFailure(), c.cause);
        ASSERT_FALSE(dongle_->messages.empty());
        EXPECT_EQ(dongle_->messages.back().Text(), c.last);
    }
}

// A script's sources are files of the unpacked package, and nothing else: no host file
// by an absolute path, a ".." step or a link, no directory, no pipe. Each fails the
// update before its start frame goes out.
TEST_F(HidSessionUpdateTest, SourcesOutsideThePackageOrNotRegularFilesFail)
{
    namespace fs = std::filesystem;
    TempDir host;
    // The outside file lies in a separate temporary directory. link_out points at it by an
    // absolute path, while link_in points within the package by a relative one.
    const std::string outside = host / "outside.txt";
    WriteFile(outside, "host secret");
    WriteFile(dir_ / "bin/app.bin", "app");
    fs::create_symlink(outside, dir_ / "link_out");
    fs::create_symlink("bin/app.bin", dir_ / "link_in");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string source;
        const char* why;
    };
    const Case cases[] = {
        {outside, "an absolute path leaves the package"},
        {"../../../../../../.." + outside, "a \"..\" step leaves the package"},
        {"link_out", "a link leads out of the package"},
        {"bin", "open file error,file ["},
        {"fifo", "open file error,file ["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Script("f:" + c.source + ":::/tmp/h\nc:true\n");
        dongle_->messages.clear();
        LogCapture log;
        const Error e = session_.Update(dir_.Path(), nullptr);
        EXPECT_EQ(e.GetCode(), 1004);
        EXPECT_EQ(e.GetMessage().rfind("send file [", 0), 0u) << e.GetMessage();
        EXPECT_NE(e.GetMessage().find(c.source + "] to [/tmp/h] fail"), std::string::npos) << e.GetMessage();
        EXPECT_TRUE(log.Contains(c.why)) << log.Text();
        EXPECT_EQ(dongle_->CommandTexts(), std::vector<std::string>{"start update:"});
    }
    Script("f:link_in:::/tmp/in.bin\n");
    dongle_->messages.clear();
    // A link that resolves within the package is accepted, and its target is sent in full.
    EXPECT_FALSE(session_.Update(dir_.Path(), nullptr).IsError());
    EXPECT_EQ(dongle_->CommandTexts(),
              (std::vector<std::string>{"start update:", "sendfile:", "filedata:", "filedone:", "stop update:"}));
}

TEST_F(HidSessionUpdateTest, EmptyEchoIsTriedTenTimes)
{
    Script("c:echo \"\" > /tmp/flag\n");
    // Every runcmd message is refused, while start and stop are accepted, so each of the ten
    // attempts fails.
    dongle_->on_message = [](const FakeMessage& m) {
        FakeResult r;
        r.status = m.Text().rfind("runcmd:", 0) == 0 ? 2 : 1;
        return r;
    };
    LogCapture log;
    const Error e = session_.Update(dir_.Path(), nullptr);
    EXPECT_EQ(e.GetCode(), 1004);
    EXPECT_EQ(e.GetMessage(), "hid send cmd [echo \"\" > /tmp/flag] fail");
    const std::vector<std::string> texts = dongle_->CommandTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "runcmd:echo \"\" > /tmp/flag"), 10);
    EXPECT_TRUE(log.Contains("send command fail, cmd: echo \"\" > /tmp/flag"));

    // The third attempt succeeds: the update goes on.
    int tries = 0;
    dongle_->messages.clear();
    dongle_->on_message = [&](const FakeMessage& m) {
        FakeResult r;
        // The && short-circuit counts only runcmd messages. Attempts 1 and 2 are refused, and
        // attempt 3, with tries at 3, is accepted.
        r.status = m.Text().rfind("runcmd:", 0) == 0 && ++tries < 3 ? 2 : 1;
        return r;
    };
    EXPECT_FALSE(session_.Update(dir_.Path(), nullptr).IsError());
    EXPECT_EQ(dongle_->messages.back().Text(), "stop update:");
    EXPECT_EQ(tries, 3);
}

TEST_F(HidSessionUpdateTest, MissingScriptAndSecondUpdate)
{
    // No script exists under this directory. The update fails with 1002 before any frame is
    // written.
    const Error missing = session_.Update(dir_ / "nowhere", nullptr);
    EXPECT_EQ(missing.GetCode(), 1002);
    EXPECT_EQ(missing.GetMessage(), "open file [" + (dir_ / "nowhere") + "/kessa/brim/updater/script] error");
    EXPECT_TRUE(dongle_->writes.empty());

    // The first update holds in a slow command while a second one is refused.
    Script("c:sleep 1\n");
    std::atomic<bool> in_command{false};
    std::atomic<bool> release{false};
    // in_command stays true once the sleep command arrives. hold_while then keeps the fake dongle
    // in that command until release, so the first update is still running when the second call is
    // made.
    dongle_->on_message = [&](const FakeMessage& m) {
        in_command = in_command || m.Text() == "runcmd:sleep 1";
        return FakeResult{};
    };
    dongle_->hold_while = [&] { return in_command && !release; };
    Error first;
    std::thread t([&] { first = session_.Update(dir_.Path(), nullptr); });
    while (!in_command) {
        std::this_thread::yield();
    }
    LogCapture log;
    // This call runs on the test thread while the first update is held, so it meets the running
    // flag.
    const Error second = session_.Update(dir_.Path(), nullptr);
    release = true;
    t.join();
    EXPECT_EQ(second.GetCode(), 1007);
    EXPECT_EQ(second.GetMessage(), "already update");
    EXPECT_TRUE(log.Contains("update is starting"));
    EXPECT_FALSE(first.IsError());
    // And the flag is released afterwards.
    EXPECT_FALSE(session_.Update(dir_.Path(), nullptr).IsError());
}

TEST_F(HidSessionTest, VerifyMessages)
{
    // The dongle answers with fixed bytes, so the signature check fails; the exchange's
    // messages are what is looked at here.
    dongle_->on_message = [](const FakeMessage& m) {
        // Every reply is filled with the request's length byte, so no signature can check out.
        FakeResult r;
        r.extra.fill(static_cast<uint8_t>(m.length));
        return r;
    };
    LogCapture log;
    EXPECT_FALSE(session_.Verify());
    EXPECT_TRUE(log.Contains("verify failed"));
    std::vector<std::pair<uint32_t, std::string>> sent;
    for (const auto& m : dongle_->messages) {
        // The 32- and 64-byte messages are shown by length, since they are not readable text. The
        // rest are shown by their text.
        sent.emplace_back(m.type, m.length == 32 || m.length == 64 ? std::to_string(m.length) : m.Text());
    }
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, std::string>>{{10, "request"},
                                                                   {8, "32"},
                                                                   {8, "require_data"},
                                                                   {8, "64"},
                                                                   {8, "require_data"},
                                                                   {8, "require_data"},
                                                                   {8, "require_data"}}));
    // The opening request (type 10) is 7 bytes with a 2000 ms limit. The type 8 steps carry 3000
    // ms.
    EXPECT_EQ(dongle_->messages[0].length, 7u);
    EXPECT_EQ(dongle_->messages[0].limit_ms, 2000u);
    EXPECT_EQ(dongle_->messages[1].limit_ms, 3000u);

    // A dongle that refuses the opening request is accepted without an exchange.
    dongle_->messages.clear();
    // A refused opening request makes Verify return true after that single message.
    dongle_->on_message = [](const FakeMessage&) {
        FakeResult r;
        r.status = 2;
        return r;
    };
    LogCapture log2;
    EXPECT_TRUE(session_.Verify());
    EXPECT_TRUE(log2.Contains("send verify command error"));
    EXPECT_EQ(dongle_->messages.size(), 1u);

    // A failed step after the opening fails the verification.
    dongle_->messages.clear();
    // Only the type 8 steps are refused, so the exchange stops at its first step: two messages.
    dongle_->on_message = [](const FakeMessage& m) {
        FakeResult r;
        r.status = m.type == 8 ? 2 : 1;
        return r;
    };
    EXPECT_FALSE(session_.Verify());
    EXPECT_EQ(dongle_->messages.size(), 2u);
}

TEST_F(HidSessionTest, UnsupportedOperations)
{
    // These operations fail with their own results, and none of them writes to the dongle.
    EXPECT_EQ(session_.RunCmdInDongle("ls").GetCode(), 3010);
    EXPECT_EQ(session_.WriteFileToDongle({1}, "/tmp/x").GetMessage(), "no support function");
    EXPECT_EQ(session_.GetDongleMacAddr(), "");
    EXPECT_TRUE(dongle_->writes.empty());
}

}  // namespace
}  // namespace dongle
