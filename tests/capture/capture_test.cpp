// Log capture end to end: Logget and its worker against a virtual dongle
// (real mosquitto, real command executor, real FTP server on port 21).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "application.h"
#include "controller_run.h"
#include "cpp/logget/logget.h"
#include "test_address.h"
#include "virtual_dongle_process.h"

namespace {

using e2e::ControllerRun;
using testsupport::VirtualDongleProcess;

// What the dongle is asked to run, in order, and the files fetched, in order.
const QStringList kDongleCommands = {
    "dmesg > /tmp/dmesg.txt",
    "logcat -d > /tmp/logcat.txt",
    "7911_debug > /tmp/7911_debug.txt",
    "ps -T > /tmp/ps.txt",
    "echo [video_source] > /tmp/video_source.info",
    "echo \"run_mode: `cat /sys/class/video_source/run_mode`\" >> /tmp/video_source.info",
    "echo \"resolution_h: `cat /sys/class/video_source/resolution_h`\" >> /tmp/video_source.info",
    "echo \"resolution_w: `cat /sys/class/video_source/resolution_w`\" >> /tmp/video_source.info",
    "echo [ifconfig] > /tmp/wifi_status.info",
    "ifconfig >> /tmp/wifi_status.info",
    "echo >> /tmp/wifi_status.info",
    "echo [wpa_cli status] >> /tmp/wifi_status.info",
    "wpa_cli status >> /tmp/wifi_status.info",
    "echo >> /tmp/wifi_status.info",
    "echo [wpa_cli scan_results] >> /tmp/wifi_status.info",
    "wpa_cli scan",
    "sleep 0.5",
    "wpa_cli scan_results >> /tmp/wifi_status.info",
    "echo >> /tmp/wifi_status.info",
};
const QStringList kRemoteFiles = {
    "/system/log/video_log.txt",
    "/system/bin/status.info",
    "/etc/BuildInfo",
    "/etc/DongleInfo.conf",
    "/data/wifi/wpa_supplicant.conf",
    "/system/bin/update_log.txt",
    "/tmp/ble_log.txt",
    "/tmp/dmesg.txt",
    "/tmp/logcat.txt",
    "/tmp/video_source.info",
    "/tmp/7911_debug.txt",
    "/tmp/wifi_status.info",
    "/tmp/ps.txt",
};
const QString kFtpCheck = "ps | grep ftp";
const QStringList kFtpRestarts = {"stupid-ftpd.Linux6 -f /system/bin/stupid-ftpd.conf",
                                  "stupid-ftpd -f /system/etc/stupid-ftpd.conf"};

QString BaseName(const QString& remote)
{
    return remote.mid(remote.lastIndexOf('/') + 1);
}

QString LogRoot()
{
    return Application::instance()->appDataPath() + "/log";
}

QStringList CaptureFolders()
{
    return QDir(LogRoot()).entryList({"DongleLog_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// The capture's manifest.json; an empty object when it is missing or not JSON.
QJsonObject ReadManifest(const QString& folder)
{
    QFile file(folder + "/manifest.json");
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    return error.error == QJsonParseError::NoError ? doc.object() : QJsonObject();
}

// The manifest's steps of one kind, in order.
QList<QJsonObject> ManifestSteps(const QJsonObject& manifest, const QString& kind)
{
    QList<QJsonObject> steps;
    for (const QJsonValue& v : manifest["steps"].toArray()) {
        if (v.toObject()["kind"].toString() == kind) {
            steps << v.toObject();
        }
    }
    return steps;
}

// A manifest entry for a saved file must describe the file that is there.
void ExpectDescribes(const QJsonObject& step, const QString& folder)
{
    const QString saved = step["saved_as"].toString();
    ASSERT_FALSE(saved.isEmpty()) << step["what"].toString().toStdString();
    QFile file(folder + "/" + saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << saved.toStdString();
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(step["size"].toVariant().toLongLong(), bytes.size()) << saved.toStdString();
    EXPECT_EQ(step["sha256"].toString(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))
        << saved.toStdString();
}

struct CaptureCase {
    const char* name;
    QStringList dongle_args;
    int code;
    QString text;
    bool ftp_restarted;
    bool login_refused;
    QStringList missing;            // remote files the dongle does not have
    bool mqtt_down = false;         // the command channel never connects
    bool connect_refused = false;   // nothing listens on the FTP port
    QString ftp_error = QString();  // the FTP failure the capture ends with, by name
    CaptureResult result = CaptureResult::kCompleted;
    // The lines under the result line: the summary and, after a failure, its
    // cause and what to do; "{addr}" stands for the dongle's address.
    QStringList outcome_lines = {};
};

// What each failure line of the page is followed by.
const QString kNoChannelCause = "Cause: the command channel to {addr}:1 is not connected (Connection refused)";
const QString kNoChannelAdvice =
    "What to do: check that the dongle's MQTT broker runs and that server/mqtt_port (now 1) is its port";
const QString kMissingCause = "Cause: the dongle's FTP server refused to send it: 550 No such file or directory.";

QStringList ExpectedLines(const QString& folder_name, const QString& address, const CaptureCase& c)
{
    QStringList l = {"\nStart capturing logs, please wait...",
                     "Create log directory: log",
                     "Create log directory: " + folder_name,
                     "Starting to retrieve UI sender logs, please wait...",
                     "Capturing logs through WiFi, skipping UI sender logs",
                     "Waiting for MQTT connection, please wait"};
    if (!c.mqtt_down) {
        l << "MQTT connection successful!";
    }
    for (const QString& cmd : kDongleCommands) {
        l << "Executing command[" + cmd + (c.mqtt_down ? "]failed, skip..." : "]success!");
        if (c.mqtt_down) {
            l << QString(kNoChannelCause).replace("{addr}", address);
        }
    }
    l << "Checking if FTP tool is running...";
    l << (c.ftp_restarted ? "FTP tool is not running, restarting" : "The FTP tool is already running!");
    l << "Start obtaining files through FTP"
      << "Connecting to FTP server...";
    const auto with_outcome = [&](QStringList lines) {
        for (const QString& line : c.outcome_lines) {
            lines << QString(line).replace("{addr}", address);
        }
        return lines;
    };
    if (c.connect_refused) {
        l << "Failed to connect to FTP server, skip..."
          << "Cause: FTP connect to " + address + ":21 failed (connect_refused: Connection refused)";
        return with_outcome(l);
    }
    l << "Successfully connected to FTP server!"
      << "Logging into FTP server...";
    if (c.login_refused) {
        l << "Login to FTP server failed, skip..."
          << "Cause: FTP login as anonymous failed: 530 Login incorrect. (login_refused)";
        return with_outcome(l);
    }
    l << "Login to FTP server successful!"
      << "Start downloading files";
    for (const QString& f : kRemoteFiles) {
        l << (c.missing.contains(f) ? "Download file[" + f + "]failed, skip" : "Download file[" + f + "]success!");
        if (c.missing.contains(f)) {
            l << kMissingCause;
        }
    }
    return with_outcome(l);
}

void PrintTo(const CaptureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every case starts without captures, also when several run in one process.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override { QDir(LogRoot()).removeRecursively(); }

    void StartDongle(const QStringList& args)
    {
        QString error;
        ASSERT_TRUE(dongle_.Start(e2e::AddressForCurrentTest(), args, &error)) << error.toStdString();
        dongle_.PointSettingsHere();
    }

    // One capture on a fresh page controller, to its end.
    static void RunToEnd(Logget* logget, ControllerRun* run)
    {
        run->Attach(logget);
        logget->start();
        ASSERT_TRUE(run->WaitFinished()) << run->lines.join('\n').toStdString();
    }

    VirtualDongleProcess dongle_;
};

class Capture : public CaptureTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(Capture, AgainstVirtualDongle)
{
    const CaptureCase& c = GetParam();
    StartDongle(c.dongle_args);
    if (c.mqtt_down) {
        // Nothing listens on port 1 of the dongle's address: the channel is refused.
        Application::instance()->setConfigValue("server/mqtt_port", "1");
    }
    ASSERT_TRUE(CaptureFolders().isEmpty());

    Logget logget;
    ControllerRun run;
    run.Attach(&logget);
    logget.start();
    EXPECT_TRUE(logget.isStart());
    ASSERT_TRUE(run.WaitFinished()) << run.lines.join('\n').toStdString();
    EXPECT_FALSE(logget.isStart());
    EXPECT_EQ(run.finishes, 1);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.text, c.text);
    const CaptureOutcome outcome = logget.lastOutcome();
    EXPECT_EQ(FinishedCode(outcome.result), c.code);
    // Missing files and failed commands leave a capture that is complete for
    // the page, not whole for a script.
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failed_files.size(), c.missing.size());
    // The summary adds up the manifest, and the failures name each step that went wrong.
    const CaptureSummary& sum = outcome.summary;
    const bool fetched = !c.login_refused && !c.connect_refused;
    EXPECT_EQ(sum.files, kRemoteFiles.size());
    EXPECT_EQ(sum.saved, fetched ? kRemoteFiles.size() - c.missing.size() : 0);
    EXPECT_EQ(sum.missing, c.missing.size());
    EXPECT_EQ(sum.not_tried, fetched ? 0 : kRemoteFiles.size());
    EXPECT_EQ(sum.commands, kDongleCommands.size());
    EXPECT_EQ(sum.commands_failed, c.mqtt_down ? kDongleCommands.size() : 0);
    QStringList failed_files;
    for (const CaptureFailure& f : outcome.failures) {
        if (f.kind == "file") {
            EXPECT_EQ(f.result, "missing") << f.what.toStdString();
            EXPECT_EQ(f.saved_as, BaseName(f.what));
            failed_files << f.what;
        } else {
            EXPECT_FALSE(f.cause.isEmpty()) << f.what.toStdString();
        }
    }
    EXPECT_EQ(failed_files, c.missing);
    EXPECT_EQ(outcome.ftp_error, c.ftp_error);
    EXPECT_EQ(outcome.reason.isEmpty(), outcome.result == CaptureResult::kCompleted) << outcome.reason.toStdString();

    const QStringList folders = CaptureFolders();
    ASSERT_EQ(folders.size(), 1);
    const QString name = folders.first();
    EXPECT_TRUE(QRegularExpression(R"(^DongleLog_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d$)").match(name).hasMatch())
        << name.toStdString();
    EXPECT_EQ(logget.captureFolder(), LogRoot() + "/" + name);
    EXPECT_EQ(run.lines, ExpectedLines(name, dongle_.Address(), c)) << "got:\n" << run.lines.join('\n').toStdString();

    QStringList expected_cmds;
    if (!c.mqtt_down) {
        expected_cmds << kDongleCommands << kFtpCheck;
        if (c.ftp_restarted) {
            expected_cmds << kFtpRestarts;
        }
    }
    EXPECT_EQ(dongle_.Commands(), expected_cmds);

    const QDir folder(logget.captureFolder());
    QStringList expected_names;
    if (!c.login_refused && !c.connect_refused) {
        for (const QString& remote : kRemoteFiles) {
            expected_names << BaseName(remote);
            QFile local(folder.filePath(BaseName(remote)));
            ASSERT_TRUE(local.open(QIODevice::ReadOnly)) << remote.toStdString();
            const QByteArray got = local.readAll();
            if (c.missing.contains(remote)) {
                EXPECT_TRUE(got.isEmpty()) << remote.toStdString();
            } else {
                bool exists = false;
                const QByteArray want = dongle_.ReadRemote(remote, &exists);
                ASSERT_TRUE(exists) << remote.toStdString();
                EXPECT_FALSE(want.isEmpty()) << remote.toStdString();
                EXPECT_TRUE(got == want) << remote.toStdString() << ": " << got.size() << " bytes, dongle has "
                                         << want.size();
            }
        }
    }
    expected_names << "manifest.json";
    QStringList present = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    present.sort();
    expected_names.sort();
    EXPECT_EQ(present, expected_names);
    EXPECT_EQ(logget.getLogDir(), LogRoot());

    // The manifest tells the receiver of the folder what happened to each step.
    const QJsonObject manifest = ReadManifest(folder.path());
    ASSERT_FALSE(manifest.isEmpty()) << "no readable manifest.json";
    EXPECT_EQ(manifest["version"].toString(), QString(MARLIX_VERSION));
    EXPECT_EQ(manifest["dongle_address"].toString(), dongle_.Address());
    const QDateTime started = QDateTime::fromString(manifest["started"].toString(), Qt::ISODateWithMs);
    const QDateTime ended = QDateTime::fromString(manifest["ended"].toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(started.isValid() && ended.isValid());
    EXPECT_LE(started, ended);
    QStringList commands;
    for (const QJsonObject& step : ManifestSteps(manifest, "command")) {
        commands << step["what"].toString();
        EXPECT_EQ(step["result"].toString(), c.mqtt_down ? "failed" : "ok") << step["what"].toString().toStdString();
    }
    EXPECT_EQ(commands, kDongleCommands);
    // The FTP step the capture ended on names its reason; steps that went well name none.
    const QList<QJsonObject> ftp_steps = ManifestSteps(manifest, "ftp");
    ASSERT_FALSE(ftp_steps.isEmpty());
    EXPECT_EQ(ftp_steps.last()["ftp_error"].toString(), c.ftp_error);
    for (const QJsonObject& step : ftp_steps) {
        // The FTP client's own calls, not the daemon check's dongle commands.
        const QString what = step["what"].toString();
        const bool ftp_call = what.startsWith("connect ") || what.startsWith("login ");
        EXPECT_EQ(step.contains("ftp_error"), step["result"].toString() == "failed" && ftp_call) << what.toStdString();
    }
    const QList<QJsonObject> files = ManifestSteps(manifest, "file");
    ASSERT_EQ(files.size(), kRemoteFiles.size());
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject& step = files[i];
        const QString remote = kRemoteFiles[i];
        EXPECT_EQ(step["what"].toString(), remote);
        if (c.login_refused || c.connect_refused) {
            EXPECT_EQ(step["result"].toString(), "skipped") << remote.toStdString();
            EXPECT_FALSE(step["note"].toString().isEmpty()) << remote.toStdString();
        } else if (c.missing.contains(remote)) {
            EXPECT_EQ(step["result"].toString(), "failed") << remote.toStdString();
            EXPECT_TRUE(step["note"].toString().startsWith("550")) << step["note"].toString().toStdString();
            EXPECT_EQ(step["ftp_error"].toString(), "server_refused_transfer") << remote.toStdString();
        } else {
            EXPECT_EQ(step["result"].toString(), "ok") << remote.toStdString();
            ExpectDescribes(step, folder.path());
        }
    }
}

const QString kHealthySummary =
    "Summary: 13 of 13 files saved, 0 missing, 0 failed, 0 cut; 19 of 19 dongle commands done";
const QString kNothingTried =
    "Nothing was saved: 0 of 13 files saved, 0 missing, 0 failed, 0 cut, 13 not tried; 19 of 19 dongle commands done";

INSTANTIATE_TEST_SUITE_P(
    Cases, Capture,
    ::testing::Values(
        CaptureCase{"Healthy",
                    {},
                    0,
                    "Get completed!",
                    false,
                    false,
                    {},
                    false,
                    false,
                    {},
                    CaptureResult::kCompleted,
                    {kHealthySummary}},
        CaptureCase{"FtpDaemonDownIsRestarted",
                    {"--ftp-stopped"},
                    0,
                    "Get completed!",
                    true,
                    false,
                    {},
                    false,
                    false,
                    {},
                    CaptureResult::kCompleted,
                    {kHealthySummary}},
        CaptureCase{"MissingFilesAreSkipped",
                    {"--remove-file", "/etc/BuildInfo", "--remove-file", "/tmp/dmesg.txt"},
                    0,
                    "Get completed!",
                    false,
                    false,
                    {"/etc/BuildInfo", "/tmp/dmesg.txt"},
                    false,
                    false,
                    {},
                    CaptureResult::kCompletedWithFailedFiles,
                    {"Summary: 11 of 13 files saved, 2 missing, 0 failed, 0 cut; 19 of 19 dongle commands done",
                     "Cause: /etc/BuildInfo: 550 No such file or directory. (server_refused_transfer)"}},
        CaptureCase{"LoginRefused",
                    {"--ftp-refuse-login"},
                    -2,
                    "Get failed!",
                    false,
                    true,
                    {},
                    false,
                    false,
                    "login_refused",
                    CaptureResult::kLoginRefused,
                    {kNothingTried, "Cause: login anonymous: 530 Login incorrect. (login_refused)"}},
        // Without its configuration files the daemon cannot be restarted.
        CaptureCase{"FtpServerDownForGood",
                    {"--ftp-stopped", "--remove-file", "/system/bin/stupid-ftpd.conf", "--remove-file",
                     "/system/etc/stupid-ftpd.conf"},
                    -1,
                    "Get failed!",
                    true,
                    false,
                    {},
                    false,
                    true,
                    "connect_refused",
                    CaptureResult::kUnreachable,
                    {kNothingTried, "Cause: connect {addr}:21: connect_refused: Connection refused",
                     "What to do: check that the dongle's FTP server runs on port 21; the capture restarts it "
                     "through the command channel when it is not running"}},
        // No command reaches the dongle; its FTP server still serves every file.
        CaptureCase{"CommandChannelDown",
                    {},
                    0,
                    "Get completed!",
                    true,
                    false,
                    {},
                    true,
                    false,
                    {},
                    CaptureResult::kCompletedWithFailedFiles,
                    {"Summary: 13 of 13 files saved, 0 missing, 0 failed, 0 cut; 0 of 19 dongle commands done",
                     "Cause: dmesg > /tmp/dmesg.txt: the command channel to {addr}:1 is not connected (Connection "
                     "refused)",
                     kNoChannelAdvice}},
        // The daemon is down and cannot be restarted without the command
        // channel: "Get failed!" has the channel as its cause, which the
        // manifest's first failed step knows.
        CaptureCase{"FtpAndCommandChannelDown",
                    {"--ftp-stopped"},
                    -1,
                    "Get failed!",
                    true,
                    false,
                    {},
                    true,
                    true,
                    "connect_refused",
                    CaptureResult::kUnreachable,
                    {"Nothing was saved: 0 of 13 files saved, 0 missing, 0 failed, 0 cut, 13 not tried; 0 of 19 dongle "
                     "commands done",
                     "Cause: dmesg > /tmp/dmesg.txt: the command channel to {addr}:1 is not connected (Connection "
                     "refused)",
                     kNoChannelAdvice}},
        // Every file fails: the page keeps the result line of a capture that
        // tried everything, and the line under it says that nothing came.
        CaptureCase{"NothingSaved",
                    {"--remove-file", "/system/log/video_log.txt",
                     "--remove-file", "/system/bin/status.info",
                     "--remove-file", "/etc/BuildInfo",
                     "--remove-file", "/etc/DongleInfo.conf",
                     "--remove-file", "/data/wifi/wpa_supplicant.conf",
                     "--remove-file", "/system/bin/update_log.txt",
                     "--remove-file", "/tmp/ble_log.txt",
                     "--remove-file", "/tmp/dmesg.txt",
                     "--remove-file", "/tmp/logcat.txt",
                     "--remove-file", "/tmp/video_source.info",
                     "--remove-file", "/tmp/7911_debug.txt",
                     "--remove-file", "/tmp/wifi_status.info",
                     "--remove-file", "/tmp/ps.txt"},
                    0,
                    "Get completed!",
                    true,
                    false,
                    kRemoteFiles,
                    true,
                    false,
                    {},
                    CaptureResult::kCompletedWithFailedFiles,
                    {"Nothing was saved: 0 of 13 files saved, 13 missing, 0 failed, 0 cut; 0 of 19 dongle commands "
                     "done",
                     "Cause: dmesg > /tmp/dmesg.txt: the command channel to {addr}:1 is not connected (Connection "
                     "refused)",
                     kNoChannelAdvice}}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

// A second capture on the same page replaces the first worker, whose
// farewell line then opens the new capture's output.
TEST_F(CaptureTest, SecondCaptureReplacesTheFirstWorker)
{
    StartDongle({});
    Logget logget;
    ControllerRun first;
    first.Attach(&logget);
    logget.start();
    ASSERT_TRUE(first.WaitFinished());
    ASSERT_EQ(first.code, 0);

    ControllerRun second;
    second.Attach(&logget);
    logget.start();
    ASSERT_TRUE(second.WaitFinished());
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.text, "Get completed!");
    ASSERT_GE(second.lines.size(), 4);
    EXPECT_EQ(second.lines.mid(0, 2),
              (QStringList{"\nStart capturing logs, please wait...", "Create log directory: log"}));
    EXPECT_TRUE(second.lines[2].startsWith("Create log directory: DongleLog_"));
    EXPECT_EQ(second.lines[3], "Stop obtaining files through FTP");
    EXPECT_EQ(second.lines.filter("Download file[").size(), kRemoteFiles.size());
    EXPECT_EQ(CaptureFolders().size(), 2);
    // The files and the manifest.
    EXPECT_EQ(QDir(logget.captureFolder()).entryList(QDir::Files).size(), kRemoteFiles.size() + 1);
}

// A capture started in the same second as earlier ones never writes into
// their folders: it takes the name with the next free "_N" suffix.
TEST_F(CaptureTest, SameSecondGetsAFolderOfItsOwn)
{
    StartDongle({});
    // Whatever second this capture starts in, that name and its "_2" are taken.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    for (int s = 0; s < 60; ++s) {
        const QString base = now.addSecs(s).toString("DongleLog_yyyy-MM-dd_hh-mm-ss");
        for (const QString& name : {base, base + "_2"}) {
            ASSERT_TRUE(QDir().mkpath(LogRoot() + "/" + name));
            QFile marker(LogRoot() + "/" + name + "/earlier.txt");
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
            marker.write("from an earlier capture");
            earlier << name;
        }
    }

    Logget logget;
    ControllerRun run;
    ASSERT_NO_FATAL_FAILURE(RunToEnd(&logget, &run));
    EXPECT_EQ(run.code, 0);
    const QString name = QFileInfo(logget.captureFolder()).fileName();
    EXPECT_TRUE(name.endsWith("_3")) << name.toStdString();
    EXPECT_TRUE(earlier.contains(name.chopped(2))) << name.toStdString();
    EXPECT_TRUE(run.lines.contains("Create log directory: " + name));
    EXPECT_EQ(CaptureFolders().size(), earlier.size() + 1);
    // The earlier folders hold what they held.
    for (const QString& other : earlier) {
        EXPECT_EQ(QDir(LogRoot() + "/" + other).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"earlier.txt"})
            << other.toStdString();
    }
    const QDir folder(logget.captureFolder());
    EXPECT_FALSE(folder.exists("earlier.txt"));
    for (const QString& remote : kRemoteFiles) {
        EXPECT_TRUE(folder.exists(BaseName(remote))) << remote.toStdString();
    }
}

// The dongle goes away 1 MiB into its 2 MB video log: the control and the data
// connection drop, no final reply. What arrived is kept as ".part" and the
// capture says it is not whole.
TEST_F(CaptureTest, DongleGoneMidFileKeepsThePart)
{
    StartDongle({"--ftp-cut-after", "1048576"});
    Logget logget;
    ControllerRun run;
    ASSERT_NO_FATAL_FAILURE(RunToEnd(&logget, &run));
    // The page's texts are those of a completed capture.
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.text, "Get completed!");
    EXPECT_TRUE(run.lines.contains("Download file[/system/log/video_log.txt]failed, skip"));
    EXPECT_EQ(logget.lastOutcome().result, CaptureResult::kCompletedWithFailedFiles);
    EXPECT_EQ(logget.lastOutcome().failed_files.size(), kRemoteFiles.size());

    const QString folder = logget.captureFolder();
    EXPECT_FALSE(QFileInfo::exists(folder + "/video_log.txt"));
    QFile part(folder + "/video_log.txt.part");
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    const QByteArray got = part.readAll();
    const QByteArray whole = dongle_.ReadRemote("/system/log/video_log.txt");
    EXPECT_GT(got.size(), 0);
    EXPECT_LE(got.size(), 1048576);
    EXPECT_TRUE(whole.startsWith(got));

    const QList<QJsonObject> files = ManifestSteps(ReadManifest(folder), "file");
    ASSERT_EQ(files.size(), kRemoteFiles.size());
    EXPECT_EQ(files[0]["result"].toString(), "cut");
    EXPECT_EQ(files[0]["saved_as"].toString(), "video_log.txt.part");
    EXPECT_EQ(files[0]["ftp_error"].toString(), "transfer_cut");
    EXPECT_FALSE(files[0]["note"].toString().isEmpty());
    ExpectDescribes(files[0], folder);
    // The rest meet a connection that is gone.
    for (int i = 1; i < files.size(); ++i) {
        EXPECT_EQ(files[i]["result"].toString(), "failed") << files[i]["what"].toString().toStdString();
        EXPECT_EQ(files[i]["ftp_error"].toString(), "connection_lost") << files[i]["what"].toString().toStdString();
    }
}

// The page's Share: only once there is a capture folder and the capture has
// ended, one at a time; the archive's path and SHA-256 come last, and with
// the check box the names and addresses are masked too.
TEST_F(CaptureTest, ShareFromThePage)
{
    StartDongle({});
    auto logget = std::make_unique<Logget>();
    ControllerRun run;
    run.Attach(logget.get());
    logget->share();
    EXPECT_EQ(run.lines,
              QStringList{"Unable to find the capture, please click the start button first and try again..."});
    logget->start();
    ASSERT_TRUE(run.WaitForLine("Waiting for MQTT connection, please wait"));
    logget->share();
    EXPECT_EQ(run.lines.last(), "The capture is still running, please share it when it has finished...");
    ASSERT_TRUE(run.WaitFinished());
    ASSERT_EQ(run.code, 0);

    const QString folder = logget->captureFolder();
    logget->share();
    EXPECT_TRUE(logget->isSharing());
    logget->share();
    EXPECT_EQ(run.lines.last(), "Sharing, please do not repeat the operation...");
    ASSERT_TRUE(run.WaitForLine("Shared capture saved as " + folder + ".zip"));
    EXPECT_FALSE(logget->isSharing());
    EXPECT_TRUE(run.lines.contains("Secrets removed from wpa_supplicant.conf: psk 1"));
    const QByteArray sha = [&] {
        QFile f(folder + ".zip");
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
                                           : QByteArray();
    }();
    ASSERT_TRUE(run.WaitForLine("SHA-256: " + QString::fromLatin1(sha)));
    EXPECT_EQ(run.lines.last(), "SHA-256: " + QString::fromLatin1(sha));

    logget->share(true);
    ASSERT_TRUE(run.WaitForLine("Shared capture saved as " + folder + "_2.zip"));
    EXPECT_TRUE(run.lines.contains("Token map, to keep and not to send: " + folder + "_2.tokens.json"));
    EXPECT_TRUE(run.lines.contains("Masked in DongleInfo.conf: ipv4 1, mac 1, serial 1"));
    EXPECT_TRUE(QFileInfo(folder + "_2.tokens.json").isFile());
    EXPECT_FALSE(QFileInfo::exists(folder + ".tokens.json"));

    // Leaving the page does not wait for a share: it is cancelled, and
    // nothing of it stays beside the folder.
    logget->share();
    logget.reset();
    EXPECT_FALSE(run.lines.contains("Shared capture saved as " + folder + "_3.zip"));
    const QStringList beside = QDir(LogRoot()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(beside.filter(".sharing-").isEmpty()) << beside.join(' ').toStdString();
}

// Sanitizers slow everything down; limits of time stretch with them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 5;
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kSlowdown = 5;
#  else
constexpr int kSlowdown = 1;
#  endif
#else
constexpr int kSlowdown = 1;
#endif

// About 128 MiB of sender log lines that deflate slowly: sharing the capture
// then takes seconds.
void WriteSlowLog(const QString& folder)
{
    QFile big(folder + "/Castorly/sender.log");
    ASSERT_TRUE(QDir().mkpath(folder + "/Castorly"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    QByteArray chunk;
    quint64 x = 88172645463325252ULL;
    while (chunk.size() < (1 << 20)) {
        QByteArray line = "frame ";
        for (int i = 0; i < 4; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            line += QByteArray::number(x, 16);
        }
        chunk += line + "\n";
    }
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(big.write(chunk), chunk.size());
    }
}

// Leaving the page while a large capture is being shared: the page goes at
// once (writing the archive would take seconds), and the cancelled share
// leaves no archive and no temporary file.
TEST_F(CaptureTest, LeavingThePageCancelsTheShare)
{
    StartDongle({});
    auto logget = std::make_unique<Logget>();
    ControllerRun run;
    ASSERT_NO_FATAL_FAILURE(RunToEnd(logget.get(), &run));
    ASSERT_EQ(run.code, 0);
    const QString folder = logget->captureFolder();
    ASSERT_NO_FATAL_FAILURE(WriteSlowLog(folder));

    logget->share();
    ASSERT_TRUE(logget->isSharing());
    QElapsedTimer t;
    t.start();
    logget.reset();
    const qint64 elapsed = t.elapsed();
    EXPECT_LT(elapsed, 1000 * kSlowdown);
    EXPECT_FALSE(run.lines.contains("Shared capture saved as " + folder + ".zip"));
    EXPECT_EQ(QDir(LogRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(folder).fileName()});
}

// Cancel on the page, at once and while the archive is being written: the
// share ends within a second, says so, and leaves nothing beside the
// folder; the next share is a share again.
struct CancelPoint {
    const char* name;
    // Whether the share has come far enough; folder is the capture folder.
    std::function<bool(const QString& folder)> reached;
};

void PrintTo(const CancelPoint& c, std::ostream* os)
{
    *os << c.name;
}

class CancelShare : public CaptureTest, public ::testing::WithParamInterface<CancelPoint> {};

TEST_P(CancelShare, EndsItPromptlyLeavingNothing)
{
    StartDongle({});
    Logget logget;
    ControllerRun run;
    ASSERT_NO_FATAL_FAILURE(RunToEnd(&logget, &run));
    ASSERT_EQ(run.code, 0);
    const QString folder = logget.captureFolder();
    const QString name = QFileInfo(folder).fileName();
    ASSERT_NO_FATAL_FAILURE(WriteSlowLog(folder));

    logget.share();
    ASSERT_TRUE(logget.isSharing());
    ASSERT_TRUE(e2e::WaitUntil([&] { return GetParam().reached(folder); }, 60000 * kSlowdown))
        << run.lines.join('\n').toStdString();
    ASSERT_TRUE(logget.isSharing()) << "the share ended before it could be cancelled";
    QElapsedTimer t;
    t.start();
    logget.cancelShare();
    EXPECT_EQ(run.lines.last(), "Cancelling the share, please wait...");
    logget.cancelShare();
    EXPECT_EQ(run.lines.last(), "Cancelling, please do not repeat the operation...");
    ASSERT_TRUE(run.WaitForLine("Share cancelled, no archive was saved", 30000 * kSlowdown))
        << run.lines.join('\n').toStdString();
    EXPECT_LT(t.elapsed(), 1000 * kSlowdown);
    EXPECT_EQ(run.lines.last(), "Share cancelled, no archive was saved");
    EXPECT_FALSE(logget.isSharing());
    EXPECT_TRUE(run.lines.filter("Shared capture saved as").isEmpty()) << run.lines.join('\n').toStdString();
    EXPECT_TRUE(run.lines.filter("Failed to share").isEmpty()) << run.lines.join('\n').toStdString();
    EXPECT_EQ(QDir(LogRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{name});
    logget.cancelShare();
    EXPECT_EQ(run.lines.last(), "No share is running, nothing to cancel...");

    // The cancel was that share's alone.
    ASSERT_TRUE(QFile::remove(folder + "/Castorly/sender.log"));
    logget.share();
    ASSERT_TRUE(run.WaitForLine("Shared capture saved as " + folder + ".zip")) << run.lines.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(folder + ".zip").isFile());
}

// The temporary archive beside the capture folder, once it holds this many bytes.
bool ArchiveGrown(const QString& folder, qint64 bytes)
{
    const QFileInfo info(folder);
    for (const QFileInfo& f : QDir(info.absolutePath()).entryInfoList({info.fileName() + ".sharing-*"}, QDir::Files)) {
        if (f.size() >= bytes) {
            return true;
        }
    }
    return false;
}

INSTANTIATE_TEST_SUITE_P(
    Page, CancelShare,
    ::testing::Values(CancelPoint{"AtOnce", [](const QString&) { return true; }},
                      CancelPoint{"WhileWriting", [](const QString& folder) { return ArchiveGrown(folder, 4 << 20); }}),
    [](const ::testing::TestParamInfo<CancelPoint>& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, OfflineDongleGivesNoFolder)
{
    Application::instance()->setConfigValue("server/ip_addr", "nowhere.invalid");
    Logget logget;
    ControllerRun run;
    run.Attach(&logget);
    logget.start();
    ASSERT_TRUE(run.WaitFinished());
    EXPECT_EQ(run.code, -1);
    EXPECT_EQ(run.text, "No dongle detected");
    // The result line is followed by its cause and what to do; no summary without a folder.
    EXPECT_EQ(run.lines, (QStringList{"\nStart capturing logs, please wait...",
                                      "Cause: the dongle at nowhere.invalid does not answer ping",
                                      "What to do: check that the dongle is plugged in and that server/ip_addr "
                                      "names its address"}));
    EXPECT_TRUE(logget.summaryLine().isEmpty());
    EXPECT_FALSE(logget.isStart());
    EXPECT_TRUE(logget.captureFolder().isEmpty());
    EXPECT_TRUE(CaptureFolders().isEmpty());
    // Nothing was captured yet, so the page has no folder to open.
    EXPECT_EQ(logget.getLogDir(), QString());
    EXPECT_EQ(run.lines.last(), "Unable to find log, please click the start button first and try again...");
}

TEST_F(CaptureTest, RepeatedStartAndStopOnlyReport)
{
    Application::instance()->setConfigValue("server/ip_addr", "nowhere.invalid");
    Logget logget;
    ControllerRun run;
    run.Attach(&logget);
    logget.stop();
    logget.start();
    logget.start();
    ASSERT_TRUE(run.WaitFinished());
    EXPECT_EQ(run.finishes, 1);
    EXPECT_EQ(run.lines.mid(0, 3),
              (QStringList{"Stopped, please do not repeat the operation...", "\nStart capturing logs, please wait...",
                           "Started, please do not repeat the operation..."}));
    // Then the cause of "No dongle detected" and what to do, once.
    EXPECT_EQ(run.lines.size(), 5) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.lines.filter("Cause: ").size(), 1);
}

// Leaving the Log page destroys Logget while the worker is blocked; the
// destructor must come back long before the blocked steps would have ended.
class CaptureLeftMidway : public CaptureTest {
protected:
    static constexpr qint64 kPromptMs = 10000;
};

TEST_F(CaptureLeftMidway, WhileCommandsWaitForReplies)
{
    // Every reply comes after the command's time-out: undisturbed, the
    // command stage alone would take about twenty seconds.
    StartDongle({"--reply-delay-ms", "5000"});
    auto logget = std::make_unique<Logget>();
    ControllerRun run;
    run.Attach(logget.get());
    logget->start();
    ASSERT_TRUE(e2e::WaitUntil([&] { return run.lines.filter("Executing command[").size() >= 1; }, 60000))
        << run.lines.join('\n').toStdString();
    const QString folder = logget->captureFolder();

    QElapsedTimer t;
    t.start();
    logget.reset();
    EXPECT_LT(t.elapsed(), kPromptMs);
    EXPECT_EQ(run.lines.last(), "Stop obtaining files through FTP");
    EXPECT_FALSE(run.finished);
    ASSERT_TRUE(QDir(folder).exists());
    // Nothing was fetched, but the manifest says why, in valid JSON.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"manifest.json"});
    const QJsonObject manifest = ReadManifest(folder);
    ASSERT_FALSE(manifest.isEmpty());
    const QList<QJsonObject> commands = ManifestSteps(manifest, "command");
    ASSERT_EQ(commands.size(), kDongleCommands.size());
    EXPECT_EQ(commands.last()["result"].toString(), "skipped");
    for (const QJsonObject& step : ManifestSteps(manifest, "file")) {
        EXPECT_EQ(step["result"].toString(), "skipped") << step["what"].toString().toStdString();
    }
}

TEST_F(CaptureLeftMidway, WhileAFileIsStreaming)
{
    StartDongle({});
    // The second file becomes a pipe the test feeds: the dongle's FTP
    // server sends what the test writes and then stalls mid-transfer.
    const QString pipe_path = dongle_.HostPath("/system/bin/status.info");
    ASSERT_TRUE(QFile::remove(pipe_path));
    ASSERT_EQ(mkfifo(pipe_path.toLocal8Bit().constData(), 0644), 0);

    // Whatever happens below, the server is released again in the end.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int writer = -1;
    std::thread feeder([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        if (writer < 0) {
            writer = open(pipe_path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        }
        if (writer >= 0) {
            close(writer);
        }
    });
    auto release_server = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        feeder.join();
    };

    auto logget = std::make_unique<Logget>();
    ControllerRun run;
    run.Attach(logget.get());
    logget->start();
    // A non-blocking open for writing succeeds once the server has the pipe open.
    const bool reading = e2e::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(m);
            if (writer < 0) {
                writer = open(pipe_path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
            }
            return writer >= 0;
        },
        60000);
    if (!reading) {
        release_server();
        FAIL() << "the FTP server never opened the pipe:\n" << run.lines.join('\n').toStdString();
    }
    const QByteArray part(64 * 1024, 'x');
    {
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(write(writer, part.constData(), part.size()), part.size());
    }
    ASSERT_TRUE(run.WaitForLine("Download file[/system/log/video_log.txt]success!"));
    const QString folder = logget->captureFolder();
    // Let the streamed part reach the local file.
    e2e::WaitUntil([&] { return QFileInfo(folder + "/status.info").size() >= part.size(); }, 5000);

    QElapsedTimer t;
    t.start();
    logget.reset();
    const qint64 elapsed = t.elapsed();
    release_server();
    EXPECT_LT(elapsed, kPromptMs);
    EXPECT_EQ(run.lines.last(), "Stop obtaining files through FTP");

    // The whole first file stays; what came of the cut one stays too, under
    // a name that cannot pass for the whole file; the rest was never fetched.
    const QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(present, (QStringList{"manifest.json", "status.info.part", "video_log.txt"}));
    const QList<QJsonObject> files = ManifestSteps(ReadManifest(folder), "file");
    ASSERT_EQ(files.size(), kRemoteFiles.size());
    EXPECT_EQ(files[0]["result"].toString(), "ok");
    ExpectDescribes(files[0], folder);
    EXPECT_EQ(files[1]["result"].toString(), "cut");
    EXPECT_EQ(files[1]["saved_as"].toString(), "status.info.part");
    ExpectDescribes(files[1], folder);
    for (int i = 2; i < files.size(); ++i) {
        EXPECT_EQ(files[i]["result"].toString(), "skipped") << files[i]["what"].toString().toStdString();
    }
    QFile fetched(folder + "/video_log.txt");
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fetched.readAll() == dongle_.ReadRemote("/system/log/video_log.txt"));
    QFile cut(folder + "/status.info.part");
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cut.readAll() == part);
}

}  // namespace
