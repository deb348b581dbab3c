// marlix-cli capture / pair as a user runs them: a separate process with its
// own data directory, against a virtual dongle.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>

#include "cli_json_lines.h"
#include "qt_printers.h"
#include "test_address.h"
#include "virtual_dongle_process.h"

namespace {

using testsupport::VirtualDongleProcess;

struct CliCase {
    const char* name;
    QStringList dongle_args;  // no dongle at all when it holds "offline"
    QStringList cli_args;
    int exit_code;
    QString result_line;
    bool has_folder;
    const char* ftp_error = nullptr;  // the FTP failure named in the result
    const char* cut_file = nullptr;   // a file the dongle stops sending halfway
    bool broker_refused = false;      // server/mqtt_port names a port nothing listens on
    // What the result's "failures" (capture) or "failed_steps" (pair) names, in order.
    QStringList failed = {};
};

void PrintTo(const CliCase& c, std::ostream* os)
{
    *os << c.name;
}

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, PrintsStepsResultAndFolder)
{
    const CliCase& c = GetParam();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    VirtualDongleProcess dongle;
    const bool offline = c.dongle_args == QStringList{"offline"};
    {
        QSettings settings(data.filePath("config.ini"), QSettings::IniFormat);
        if (offline) {
            settings.setValue("server/ip_addr", "nowhere.invalid");
        } else {
            QString error;
            ASSERT_TRUE(dongle.Start(e2e::AddressForCurrentTest(), c.dongle_args, &error)) << error.toStdString();
            settings.setValue("server/ip_addr", dongle.Address());
            settings.setValue("server/mqtt_port", c.broker_refused ? QString("1") : QString::number(dongle.MqttPort()));
        }
        settings.setValue("pair/ssid2", "Second Net");
    }

    // The same run with --json first: JSON lines, the job's own code beside the exit status.
    {
        QProcess json;
        json.setProcessChannelMode(QProcess::SeparateChannels);
        json.start(MARLIX_CLI, QStringList{"--json", "--data-dir", data.path()} + c.cli_args);
        ASSERT_TRUE(json.waitForFinished(120000));
        const std::string out = json.readAllStandardOutput().toStdString();
        EXPECT_EQ(json.exitCode(), c.exit_code) << out;
        const bool capture = c.cli_args.first() == "capture";
        const auto events = testsupport::CheckJsonLines(
            out, json.exitCode(),
            capture ? std::vector<std::string>{"finished", "capture"} : std::vector<std::string>{"finished", "line"});
        ASSERT_GE(events.size(), 2u);
        // A capture with failed files is complete for the page (job code 0).
        EXPECT_EQ(events.back()["job_code"].get<int>() & 0xFF, c.exit_code == 3 ? 0 : c.exit_code) << out;
        EXPECT_EQ(events.back().contains("folder"), c.has_folder) << out;
        EXPECT_EQ(events.back().value("ftp_error", ""), c.ftp_error ? c.ftp_error : "") << out;
        // A failed capture or pairing says why.
        const bool reason =
            std::any_of(events.begin(), events.end(), [](const nlohmann::json& e) { return e["event"] == "error"; });
        EXPECT_EQ(reason, c.exit_code != 0) << out;
        // Each failed step by name, each with its cause.
        QStringList failed;
        for (const nlohmann::json& f :
             events.back().value(capture ? "failures" : "failed_steps", nlohmann::json::array())) {
            failed << QString::fromStdString(f.value(capture ? "what" : "step", ""));
            EXPECT_FALSE(f.value("cause", "").empty()) << out;
        }
        EXPECT_EQ(failed, c.failed) << out;
        if (capture && c.has_folder) {
            const nlohmann::json summary = events.back().value("summary", nlohmann::json::object());
            EXPECT_EQ(summary.value("files", -1), 13) << out;
            EXPECT_EQ(summary.value("commands_failed", -1), c.broker_refused ? 19 : 0) << out;
        }
    }

    QProcess cli;
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    cli.start(MARLIX_CLI, QStringList{"--data-dir", data.path()} + c.cli_args);
    ASSERT_TRUE(cli.waitForFinished(120000));
    const QStringList out = QString::fromUtf8(cli.readAllStandardOutput()).split('\n');
    const QString text = out.join('\n');
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), c.exit_code) << text.toStdString();
    // The output ends with the result line (and, for a capture, the folder line).
    ASSERT_GE(out.size(), 3);
    const bool capture = c.cli_args.first() == "capture";
    const int result_at = out.size() - (capture ? 3 : 2);
    EXPECT_EQ(out[result_at], c.result_line) << text.toStdString();
    EXPECT_EQ(out.last(), "");

    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // The cause of a failure, on stderr.
    EXPECT_EQ(err.contains("Cause: "), c.exit_code != 0) << err.toStdString();
    if (c.broker_refused) {
        EXPECT_TRUE(err.contains(":1 is not connected (Connection refused)")) << err.toStdString();
        EXPECT_TRUE(err.contains("What to do: check that the dongle's MQTT broker runs")) << err.toStdString();
    }
    if (!capture) {
        if (c.exit_code == 0) {
            EXPECT_TRUE(out.contains("Executing command[wpa_cli reconfig]success!")) << text.toStdString();
            EXPECT_TRUE(dongle.ReadRemote("/data/wifi/wpa_supplicant.conf").contains("ssid=\"Second Net\""));
        } else {
            EXPECT_TRUE(out.contains("Executing command[wpa_cli reconfig]Failed, skip...")) << text.toStdString();
            EXPECT_FALSE(dongle.ReadRemote("/data/wifi/wpa_supplicant.conf").contains("Second Net"));
        }
        return;
    }
    // The summary of what the folder holds, on stderr.
    EXPECT_EQ(err.contains(QRegularExpression("^(Summary|Nothing was saved): \\d+ of 13 files saved",
                                              QRegularExpression::MultilineOption)),
              c.has_folder)
        << err.toStdString();
    const QString folder_line = out[out.size() - 2];
    ASSERT_TRUE(folder_line.startsWith("Capture folder: ")) << text.toStdString();
    const QString folder = folder_line.mid(16);
    if (!c.has_folder) {
        EXPECT_EQ(folder, "(none)");
        EXPECT_FALSE(QDir(data.filePath("log")).exists());
        return;
    }
    EXPECT_TRUE(folder.startsWith(data.path() + "/log/DongleLog_")) << folder.toStdString();
    // The fetched files, and the manifest however far the capture got.
    const bool downloaded = c.exit_code == 0 || c.exit_code == 3;
    const QStringList files = QDir(folder).entryList(QDir::Files);
    EXPECT_EQ(files.size(), downloaded ? 14 : 1) << files.join(' ').toStdString();
    EXPECT_TRUE(files.contains("manifest.json")) << files.join(' ').toStdString();
    EXPECT_EQ(out.filter("Download file[").size(), downloaded ? 13 : 0);
    if (c.cut_file != nullptr) {
        // What arrived is kept, under a name that cannot pass for the whole file.
        const QString cut = c.cut_file;
        EXPECT_FALSE(files.contains(cut)) << files.join(' ').toStdString();
        ASSERT_TRUE(files.contains(cut + ".part")) << files.join(' ').toStdString();
        QFile part(folder + "/" + cut + ".part");
        ASSERT_TRUE(part.open(QIODevice::ReadOnly));
        const QByteArray got = part.readAll();
        const QByteArray whole = dongle.ReadRemote("/system/log/" + cut);
        EXPECT_GT(got.size(), 0);
        EXPECT_LT(got.size(), whole.size());
        EXPECT_TRUE(whole.startsWith(got));
        // stderr names it.
        EXPECT_TRUE(err.contains(cut + ".part"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cli,
    ::testing::Values(
        CliCase{"CaptureComplete", {}, {"capture"}, 0, "Get completed!", true},
        CliCase{"CaptureLoginRefusedExits254",
                {"--ftp-refuse-login"},
                {"capture"},
                254,
                "Get failed!: -2",
                true,
                "login_refused",
                nullptr,
                false,
                {"login anonymous"}},
        CliCase{"CaptureOfflineExits255", {"offline"}, {"capture"}, 255, "No dongle detected: -1", false},
        // The dongle goes away 1 MiB into its 2 MB video log.
        CliCase{"CaptureCutMidFileExits3",
                {"--ftp-cut-after", "1048576"},
                {"capture"},
                3,
                "Get completed!",
                true,
                nullptr,
                "video_log.txt",
                false,
                // The cut file, then every other file on a connection that is gone.
                QStringList{"/system/log/video_log.txt", "/system/bin/status.info", "/etc/BuildInfo",
                            "/etc/DongleInfo.conf", "/data/wifi/wpa_supplicant.conf", "/system/bin/update_log.txt",
                            "/tmp/ble_log.txt", "/tmp/dmesg.txt", "/tmp/logcat.txt", "/tmp/video_source.info",
                            "/tmp/7911_debug.txt", "/tmp/wifi_status.info", "/tmp/ps.txt"}},
        CliCase{"CaptureMissingFilesNamedExits3",
                {"--remove-file", "/etc/BuildInfo", "--remove-file", "/tmp/ble_log.txt"},
                {"capture"},
                3,
                "Get completed!",
                true,
                nullptr,
                nullptr,
                false,
                {"/etc/BuildInfo", "/tmp/ble_log.txt"}},
        // Every diagnostic command fails (the broker refuses), every file comes: still not whole.
        CliCase{"CaptureCommandsFailedExits3",
                {},
                {"capture"},
                3,
                "Get completed!",
                true,
                nullptr,
                nullptr,
                true,
                {"dmesg > /tmp/dmesg.txt", "logcat -d > /tmp/logcat.txt", "7911_debug > /tmp/7911_debug.txt",
                 "ps -T > /tmp/ps.txt", "echo [video_source] > /tmp/video_source.info",
                 "echo \"run_mode: `cat /sys/class/video_source/run_mode`\" >> /tmp/video_source.info",
                 "echo \"resolution_h: `cat /sys/class/video_source/resolution_h`\" >> "
                 "/tmp/video_source.info",
                 "echo \"resolution_w: `cat /sys/class/video_source/resolution_w`\" >> "
                 "/tmp/video_source.info",
                 "echo [ifconfig] > /tmp/wifi_status.info", "ifconfig >> /tmp/wifi_status.info",
                 "echo >> /tmp/wifi_status.info", "echo [wpa_cli status] >> /tmp/wifi_status.info",
                 "wpa_cli status >> /tmp/wifi_status.info", "echo >> /tmp/wifi_status.info",
                 "echo [wpa_cli scan_results] >> /tmp/wifi_status.info", "wpa_cli scan", "sleep 0.5",
                 "wpa_cli scan_results >> /tmp/wifi_status.info", "echo >> /tmp/wifi_status.info",
                 // The FTP server check and its two restarts.
                 "ps | grep ftp", "stupid-ftpd.Linux6 -f /system/bin/stupid-ftpd.conf",
                 "stupid-ftpd -f /system/etc/stupid-ftpd.conf"}},
        CliCase{"PairProfileTwo", {}, {"pair", "--profile", "2"}, 0, "Pairing successful!", false},
        // The dongle answers ping, its broker does not: every step fails, exit 1.
        CliCase{"PairStepsFailedExits1",
                {},
                {"pair", "--profile", "2"},
                1,
                "Pairing failed (5 of 5 steps failed): 1",
                false,
                nullptr,
                nullptr,
                true,
                {"write /data/wifi/wpa_supplicant.conf", "sync", "sync", "sync", "wpa_cli reconfig"}}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

}  // namespace
