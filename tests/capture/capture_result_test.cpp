// What a capture's manifest adds up to: the counts under the Log page's
// result line and the failed steps a script is given.
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include "cpp/logget/capture_result.h"
#include "qt_printers.h"

namespace {

using Step = CaptureManifest::Step;

Step MakeStep(const char* kind, const char* what, const char* result, const char* note = "", const char* ftp_error = "",
              const char* system_error = "", const char* saved_as = "")
{
    Step s;
    s.kind = kind;
    s.what = what;
    s.result = result;
    s.note = note;
    s.ftp_error = ftp_error;
    s.system_error = system_error;
    s.saved_as = saved_as;
    return s;
}

struct SummaryCase {
    const char* name;
    QList<Step> steps;
    CaptureSummary want;
    // "result|what|cause" of each failure, in order.
    QStringList failures;
};

void PrintTo(const SummaryCase& c, std::ostream* os)
{
    *os << c.name;
}

CaptureSummary Sum(int files, int saved, int missing, int failed, int cut, int not_tried, int commands,
                   int commands_done, int commands_failed)
{
    return {files, saved, missing, failed, cut, not_tried, commands, commands_done, commands_failed};
}

class Summaries : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summaries, AddUpTheManifest)
{
    const SummaryCase& c = GetParam();
    QList<CaptureFailure> failures;
    const CaptureSummary got = Summarize(c.steps, &failures);
    EXPECT_EQ(got.files, c.want.files);
    EXPECT_EQ(got.saved, c.want.saved);
    EXPECT_EQ(got.missing, c.want.missing);
    EXPECT_EQ(got.failed, c.want.failed);
    EXPECT_EQ(got.cut, c.want.cut);
    EXPECT_EQ(got.not_tried, c.want.not_tried);
    EXPECT_EQ(got.commands, c.want.commands);
    EXPECT_EQ(got.commands_done, c.want.commands_done);
    EXPECT_EQ(got.commands_failed, c.want.commands_failed);
    QStringList described;
    for (const CaptureFailure& f : failures) {
        described << f.result + "|" + f.what + "|" + f.cause;
    }
    EXPECT_EQ(described, c.failures);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Summaries,
    ::testing::Values(
        SummaryCase{"Nothing", {}, Sum(0, 0, 0, 0, 0, 0, 0, 0, 0), {}},
        // A refused RETR is a file the dongle does not have; a dropped
        // connection is a failure; a cut file is neither.
        SummaryCase{
            "FileOutcomes",
            {MakeStep("file", "/a", "ok"),
             MakeStep("file", "/b", "failed", "550 No such file", "server_refused_transfer"),
             MakeStep("file", "/c", "failed", "", "connection_lost", "Connection reset by peer"),
             MakeStep("file", "/d", "cut", "the transfer was cut", "transfer_cut", "", "d.part"),
             MakeStep("file", "/e", "skipped", "no FTP connection")},
            Sum(5, 1, 1, 1, 1, 1, 0, 0, 0),
            {"missing|/b|550 No such file (server_refused_transfer)",
             "failed|/c|connection_lost: Connection reset by peer", "cut|/d|the transfer was cut (transfer_cut)"}},
        // Commands skipped by a stop are neither done nor failed; the FTP
        // server check is no diagnostic command, but its failure is named.
        SummaryCase{
            "Commands",
            {MakeStep("command", "dmesg", "ok"), MakeStep("command", "ps -T", "failed", "no reply within 1000 ms"),
             MakeStep("command", "ifconfig", "skipped", "the capture was stopped"),
             MakeStep("ftp", "ps | grep ftp", "failed", "no reply within 500 ms"),
             MakeStep("ftp", "connect 127.0.0.1:21", "ok")},
            Sum(0, 0, 0, 0, 0, 0, 3, 1, 1),
            {"failed|ps -T|no reply within 1000 ms", "failed|ps | grep ftp|no reply within 500 ms"}},
        // Copied sender logs are files of the capture; the step that says
        // their folder was skipped is not.
        SummaryCase{"SenderLogs",
                    {MakeStep("sender_log", "/home/x/Castorly/log/a.log", "ok"),
                     MakeStep("sender_log", "/home/x/Castorly/log/b.log", "failed",
                              "a file of that name is already in the capture folder"),
                     MakeStep("file", "/a", "ok")},
                    Sum(3, 2, 0, 1, 0, 0, 0, 0, 0),
                    {"failed|/home/x/Castorly/log/b.log|a file of that name is already in the capture folder"}},
        SummaryCase{"SenderLogFolderSkipped",
                    {MakeStep("sender_log", "/home/x/Castorly/log", "skipped",
                              "the dongle is not reached over its USB network adapter")},
                    Sum(0, 0, 0, 0, 0, 0, 0, 0, 0),
                    {}},
        SummaryCase{"FtpConnectRefused",
                    {MakeStep("ftp", "connect 127.0.0.1:21", "failed", "", "connect_refused", "Connection refused")},
                    Sum(0, 0, 0, 0, 0, 0, 0, 0, 0),
                    {"failed|connect 127.0.0.1:21|connect_refused: Connection refused"}}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

}  // namespace
