/*
 * Runs one log capture on its own thread, recording every step in manifest_ and the result in
 * outcome_. run() goes in a fixed order: copy the PC sender's logs, wait briefly for MQTT, run the
 * dongle commands that write diagnostic files under /tmp, make sure the dongle's FTP server runs,
 * then log in anonymously and download the fixed file list into the output folder. Start() must
 * come first, because it creates the command and FTP clients the worker uses. Stop() may be called
 * from the GUI thread at any time: it sets stopping_, so later steps record a stop instead of
 * running, and it joins the thread before freeing those clients. The manifest is written last, and
 * sigFinished carries the result.
 */
#include "cpp/logget/video_log.h"

#include <QElapsedTimer>
#include <QFile>

#include "cpp/app_settings.h"
#include "cpp/cmd/cmd_executor.h"
#include "cpp/cmd/wait_connected.h"
#include "cpp/common/app_log.h"
#include "cpp/logget/ftplib.h"
#include "cpp/logget/sender_log_collector.h"

namespace {

constexpr quint16 kCommandTimeoutMs = 1000;
constexpr quint16 kFtpCheckTimeoutMs = 500;
// The first check and one after each of three pauses.
constexpr int kMqttChecks = 4;
// With four checks, the three pauses add about 300 ms at most to the MQTT wait.
constexpr unsigned long kMqttPollMs = 100;
// Appended to the server address to give the host:port string the FTP client connects to.
const char* const kFtpPort = ":21";
const char* const kFtpUser = "anonymous";
const char* const kFtpPass = "";
// Looked for in the output of the ps check to decide whether the server must be started.
const char* const kFtpProcessName = "stupid-ftpd";
const char* const kCutSuffix = ".part";
// Advice for a transfer that failed or was cut for any reason other than a stop.
const char* const kLinkAdvice = "the connection to the dongle dropped; check its link and capture again";

// "connect_refused: Connection refused": the FTP client's reason by name, and the system's words.
QString FailureText(const FtpFailure& failure)
{
    QString text = QLatin1String(FtpErrorName(failure.error));
    if (!failure.system_error.empty()) {
        text += QStringLiteral(": ") + QString::fromStdString(failure.system_error);
    }
    return text;
}

}  // namespace

// remote_files_ is filled from the shared static list when the object is made.
VideoLog::VideoLog(QObject* parent) : QThread(parent), remote_files_(RemoteFiles())
{
    MLOGI("VideoLog create!");
}

VideoLog::~VideoLog()
{
    // Stops and joins the thread, so the worker never outlives the members it uses; Stop skips the
    // abort when Start never created the FTP client.
    Stop();
}

const QList<QString>& VideoLog::RemoteFiles()
{
    // Built once, on first use. Download fetches the files in this order, and the /tmp files exist
    // only after DongleCommands, which run() executes first, has written them.
    static const QList<QString> files = {
        QStringLiteral("/system/log/video_log.txt"),
        QStringLiteral("/system/bin/status.info"),
        QStringLiteral("/etc/BuildInfo"),
        QStringLiteral("/etc/DongleInfo.conf"),
        QStringLiteral("/data/wifi/wpa_supplicant.conf"),
        QStringLiteral("/system/bin/update_log.txt"),
        QStringLiteral("/tmp/ble_log.txt"),
        QStringLiteral("/tmp/dmesg.txt"),
        QStringLiteral("/tmp/logcat.txt"),
        QStringLiteral("/tmp/video_source.info"),
        QStringLiteral("/tmp/7911_debug.txt"),
        QStringLiteral("/tmp/wifi_status.info"),
        QStringLiteral("/tmp/ps.txt"),
    };
    return files;
}

const QList<QString>& VideoLog::DongleCommands()
{
    // Run in this order, each one on its own with a one-second timeout; a failing command is
    // reported and the next one still runs. A line with > starts its file afresh and the >> lines
    // after it add to it, so each file's headers and outputs stay together. The pause sits between
    // starting a scan and appending its results.
    static const QList<QString> commands = {
        QStringLiteral("dmesg > /tmp/dmesg.txt"),
        QStringLiteral("logcat -d > /tmp/logcat.txt"),
        QStringLiteral("7911_debug > /tmp/7911_debug.txt"),
        QStringLiteral("ps -T > /tmp/ps.txt"),
        QStringLiteral("echo [video_source] > /tmp/video_source.info"),
        QStringLiteral("echo \"run_mode: `cat /sys/class/video_source/run_mode`\" >> /tmp/video_source.info"),
        QStringLiteral("echo \"resolution_h: `cat /sys/class/video_source/resolution_h`\" >> /tmp/video_source.info"),
        QStringLiteral("echo \"resolution_w: `cat /sys/class/video_source/resolution_w`\" >> /tmp/video_source.info"),
        QStringLiteral("echo [ifconfig] > /tmp/wifi_status.info"),
        QStringLiteral("ifconfig >> /tmp/wifi_status.info"),
        QStringLiteral("echo >> /tmp/wifi_status.info"),
        QStringLiteral("echo [wpa_cli status] >> /tmp/wifi_status.info"),
        QStringLiteral("wpa_cli status >> /tmp/wifi_status.info"),
        QStringLiteral("echo >> /tmp/wifi_status.info"),
        QStringLiteral("echo [wpa_cli scan_results] >> /tmp/wifi_status.info"),
        QStringLiteral("wpa_cli scan"),
        QStringLiteral("sleep 0.5"),
        QStringLiteral("wpa_cli scan_results >> /tmp/wifi_status.info"),
        QStringLiteral("echo >> /tmp/wifi_status.info"),
    };
    return commands;
}

void VideoLog::SetOutputFolder(const QString& folder)
{
    output_folder_ = folder;
}

QString VideoLog::OutputFolder() const
{
    return output_folder_;
}

void VideoLog::Start()
{
    MLOGI("VideoLog start!");
    // New clients for each run; Stop frees them only after the thread has ended.
    cmd_.reset(new CmdExecutor());
    ftp_.reset(new ftplib());
    start();
}

// Runs on the GUI thread, possibly while the worker is blocked in an FTP or
// command call: the FTP sockets are shut down under the worker (never a QUIT
// written beside it) and quitting the thread ends any command wait.
void VideoLog::Stop()
{
    MLOGI("VideoLog stop!");
    emit sigProcessUpdated(tr("Stop obtaining files through FTP"));
    // Set before the abort, so when the worker's blocked FTP call returns failed it is recorded as
    // a stop, not as a dropped link.
    stopping_ = true;
    if (ftp_) {
        ftp_->Abort();
    }
    // quit() ends any event loop the worker waits in, and wait() blocks until run() has returned.
    // Only then are the clients freed, so the worker never touches a freed client.
    quit();
    wait();
    MLOGI("VideoLog destory!");
    ftp_.reset();
    cmd_.reset();
}

void VideoLog::run()
{
    // The manifest opens with the same server address the FTP steps connect to.
    manifest_.Begin(AppSettings().getServerIP());
    // Order matters: the dongle commands must run before Download because several listed files
    // exist only once they have written them, and the FTP server check must come before the
    // connect.
    CopySenderLogs();
    Report(tr("Waiting for MQTT connection, please wait"));
    WaitForMqtt();
    RunDongleCommands();
    CheckFtpServer();
    outcome_.result = Download();
    // Cleared because Summarize appends to it; the first failure, in step order, becomes the
    // cause.
    outcome_.failures.clear();
    outcome_.summary = Summarize(manifest_.Steps(), &outcome_.failures);
    if (!outcome_.failures.isEmpty()) {
        const CaptureFailure& first = outcome_.failures.first();
        outcome_.cause = QStringLiteral("%1: %2").arg(first.what, first.cause);
    }
    const CaptureSummary& sum = outcome_.summary;
    // Example: a completed download with 2 entries in failed_files and 1 failed command out of N
    // becomes kCompletedWithFailedFiles, with the reason "2 of the capture's files were not
    // fetched whole, 1 of N dongle commands failed (see <manifest name>)".
    if (outcome_.result == CaptureResult::kCompleted && (!outcome_.failed_files.isEmpty() || sum.commands_failed > 0)) {
        // The page keeps "Get completed!"; the summary under it and the exit
        // code of `marlix-cli capture` say what is missing.
        outcome_.result = CaptureResult::kCompletedWithFailedFiles;
        QStringList parts;
        if (!outcome_.failed_files.isEmpty()) {
            parts
                << QStringLiteral("%1 of the capture's files were not fetched whole").arg(outcome_.failed_files.size());
        }
        if (sum.commands_failed > 0) {
            parts << QStringLiteral("%1 of %2 dongle commands failed").arg(sum.commands_failed).arg(sum.commands);
        }
        outcome_.reason = QStringLiteral("%1 (see %2)")
                              .arg(parts.join(QStringLiteral(", ")), QLatin1String(CaptureManifest::kFileName));
    }
    // Last, so a folder with a manifest is a folder the capture is done with.
    manifest_.Write(output_folder_);
    // Any result with the same finished code as kCompleted shows as success on the page.
    const bool got = FinishedCode(outcome_.result) == FinishedCode(CaptureResult::kCompleted);
    emit sigFinished(FinishedCode(outcome_.result), got ? tr("Get completed!") : tr("Get failed!"));
}

void VideoLog::Report(const QString& line)
{
    emit sigProcessUpdated(line);
}

void VideoLog::ReportCause(const QString& cause)
{
    Report(tr("Cause: %1").arg(cause));
}

// Only the first failure's advice is kept, even when it is empty. A failed sender log copy stores
// no advice, and a later failed FTP connect then cannot add its own.
void VideoLog::NoteAdvice(const QString& advice)
{
    if (!failure_seen_) {
        failure_seen_ = true;
        outcome_.advice = advice;
    }
}

void VideoLog::CopySenderLogs()
{
    // Collector lines go out as progress updates from this worker thread.
    SenderLogCollector collector([this](const QString& line) { Report(line); });
    QElapsedTimer timer;
    timer.start();
    // restart() gives each copy its own duration, measured from the previous copy or from the
    // start.
    const auto outcome =
        collector.Collect(output_folder_, [&](const QString& from, const QString& to, const QString& failure) {
            if (failure.isEmpty()) {
                manifest_.AddSaved(QStringLiteral("sender_log"), from, timer.restart(), output_folder_, to);
            } else {
                manifest_.AddFailed(QStringLiteral("sender_log"), from, timer.restart(), failure);
                NoteAdvice(QString());
                // A failed copy counts among failed_files, which later turns a completed capture
                // into kCompletedWithFailedFiles.
                outcome_.failed_files << from + QStringLiteral(": ") + failure;
            }
        });
    // A collection that copied nothing, because there is no USB link or no folder, is recorded
    // once as skipped with the whole time spent.
    if (outcome != SenderLogCollector::Outcome::Copied) {
        manifest_.AddSkipped(QStringLiteral("sender_log"), SenderLogCollector::SourceDirectory(),
                             outcome == SenderLogCollector::Outcome::NotOverUsb
                                 ? QStringLiteral("the dongle is not reached over its USB network adapter")
                                 : QStringLiteral("the sender's log folder does not exist"),
                             timer.elapsed());
    }
}

void VideoLog::WaitForMqtt()
{
    // Polls the command channel up to kMqttChecks times and gives up early on a stop. The result
    // only decides the report line: the commands run whether or not MQTT came up.
    const ConnectWait mqtt = WaitConnected([this] { return cmd_->IsConnected(); }, kMqttChecks, kMqttPollMs,
                                           [this] { return stopping_.load(); });
    // Seen only at the last check counts as too late, as in pairing.
    if (mqtt.connected && mqtt.checks < kMqttChecks) {
        Report(tr("MQTT connection successful!"));
    }
}

// Runs one dongle command and records it in manifest_ under kind. When stopping, the command is
// skipped without a call and cause stays empty. On success the reply goes to out when asked for;
// on failure out is left untouched and cause gets the executor's failure text.
bool VideoLog::CmdStep(const QString& cmd, quint16 timeout_ms, QString* out, const char* kind, QString* cause)
{
    if (stopping_) {
        manifest_.AddSkipped(QLatin1String(kind), cmd, QStringLiteral("the capture was stopped"));
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QString reply;
    const bool ok = cmd_->Cmd(cmd, reply, timeout_ms);
    if (ok && out != nullptr) {
        *out = reply;
    }
    if (ok) {
        manifest_.AddDone(QLatin1String(kind), cmd, timer.elapsed());
    } else {
        const QString why = cmd_->LastFailureText();
        manifest_.AddFailed(QLatin1String(kind), cmd, timer.elapsed(), why);
        // The executor's advice for this failure is kept only if no earlier failure set advice.
        NoteAdvice(cmd_->Advice(cmd_->LastFailure()));
        if (cause != nullptr) {
            *cause = why;
        }
    }
    return ok;
}

void VideoLog::RunDongleCommands()
{
    for (const QString& cmd : DongleCommands()) {
        QString cause;
        const bool ok = CmdStep(cmd, kCommandTimeoutMs, nullptr, "command", &cause);
        Report(tr("Executing command[%1]%2").arg(cmd, ok ? tr("success!") : tr("failed, skip...")));
        if (!ok) {
            // An empty cause is reported as a stop, the case in which CmdStep skips the call.
            ReportCause(cause.isEmpty() ? QStringLiteral("the capture was stopped") : cause);
        }
    }
}

void VideoLog::CheckFtpServer()
{
    Report(tr("Checking if FTP tool is running..."));
    QString ps;
    // A failed ps leaves ps empty, which leads to the restart attempts below.
    CmdStep(QStringLiteral("ps | grep ftp"), kFtpCheckTimeoutMs, &ps, "ftp");
    if (ps.contains(QLatin1String(kFtpProcessName))) {
        Report(tr("The FTP tool is already running!"));
        return;
    }
    Report(tr("FTP tool is not running, restarting"));
    // Two builds of the daemon exist in the field; whichever is installed starts.
    CmdStep(QStringLiteral("stupid-ftpd.Linux6 -f /system/bin/stupid-ftpd.conf"), kFtpCheckTimeoutMs, nullptr, "ftp");
    CmdStep(QStringLiteral("stupid-ftpd -f /system/etc/stupid-ftpd.conf"), kFtpCheckTimeoutMs, nullptr, "ftp");
}

// A cut transfer keeps what arrived, under a name that cannot pass for the
// whole file.
void VideoLog::KeepCutFile(const QString& target)
{
    const QString part = target + QLatin1String(kCutSuffix);
    // QFile::rename does not replace an existing file, so a .part left by an earlier capture is
    // removed first.
    QFile::remove(part);
    if (!QFile::rename(target, part)) {
        MLOGE("cannot rename cut file {} to {}", target.toStdString(), part.toStdString());
    }
}

CaptureResult VideoLog::Download()
{
    MLOGI("connect ftp server...");
    Report(tr("Start obtaining files through FTP"));
    Report(tr("Connecting to FTP server..."));
    const CaptureResult login = ConnectAndLogin();
    if (login != CaptureResult::kCompleted) {
        // Without a session, every listed file is still entered in the manifest as skipped, with a
        // reason taken from the login result.
        for (const QString& remote : remote_files_) {
            manifest_.AddSkipped(QStringLiteral("file"), remote,
                                 login == CaptureResult::kUnreachable ? QStringLiteral("no FTP connection")
                                                                      : QStringLiteral("the FTP login failed"));
        }
        return login;
    }
    QString local = output_folder_;
    // A trailing slash is added once, so each target is the folder plus the file's name.
    if (!local.endsWith(QLatin1Char('/'))) {
        local += QLatin1Char('/');
    }
    MLOGI("file_path: {}", local.toStdString());
    Report(tr("Start downloading files"));
    for (const QString& remote : remote_files_) {
        FetchFile(local, remote);
    }
    // The session is closed only after every file has been tried; a single failed file does not
    // end the loop.
    ftp_->Quit();
    return CaptureResult::kCompleted;
}

CaptureResult VideoLog::ConnectAndLogin()
{
    const QString host = AppSettings().getServerIP() + QLatin1String(kFtpPort);
    const QString connect_step = QStringLiteral("connect ") + host;
    QElapsedTimer timer;
    timer.start();
    // A stop before the connect skips it and records an aborted connect with its own reason;
    // otherwise the FTP client's failure is kept.
    if (stopping_ || !ftp_->Connect(host.toUtf8().constData())) {
        MLOGE("connect fail, please check dongle usb network");
        Report(tr("Failed to connect to FTP server, skip..."));
        const FtpFailure failure = stopping_ ? FtpFailure{FtpError::kAborted, {}} : ftp_->LastFailure();
        manifest_.AddFailed(QStringLiteral("ftp"), connect_step, timer.elapsed(),
                            stopping_ ? QStringLiteral("the capture was stopped") : QString(), failure);
        NoteAdvice(
            QStringLiteral("check that the dongle's FTP server runs on port 21; the capture restarts it "
                           "through the command channel when it is not running"));
        NoteFailure(QStringLiteral("FTP connect to %1 failed").arg(host), failure);
        // NoteFailure has just set outcome_.reason, so the cause line shows it.
        ReportCause(outcome_.reason);
        return CaptureResult::kUnreachable;
    }
    manifest_.AddDone(QStringLiteral("ftp"), connect_step, timer.restart());
    MLOGI("connect success!");
    Report(tr("Successfully connected to FTP server!"));
    MLOGI("login ftp server...");
    Report(tr("Logging into FTP server..."));
    const QString login_step = QStringLiteral("login ") + QLatin1String(kFtpUser);
    if (!ftp_->Login(kFtpUser, kFtpPass)) {
        MLOGE("login fail, please check ftp server");
        Report(tr("Login to FTP server failed, skip..."));
        const QString reply = QString::fromUtf8(ftp_->LastResponse()).trimmed();
        manifest_.AddFailed(QStringLiteral("ftp"), login_step, timer.elapsed(), reply, ftp_->LastFailure());
        NoteAdvice(QString());
        NoteFailure(QStringLiteral("FTP login as %1 failed: %2").arg(QLatin1String(kFtpUser), reply),
                    ftp_->LastFailure());
        ReportCause(outcome_.reason);
        // The connection stays open after a refused login, so it is closed here.
        ftp_->Quit();
        return CaptureResult::kLoginRefused;
    }
    manifest_.AddDone(QStringLiteral("ftp"), login_step, timer.elapsed());
    MLOGI("login success!");
    Report(tr("Login to FTP server successful!"));
    return CaptureResult::kCompleted;
}

void VideoLog::NoteFailure(const QString& what, const FtpFailure& failure)
{
    // Example reason: "FTP connect to <host>:21 failed (<error name>: <system words>)", with the
    // system words only when the client gave any.
    outcome_.ftp_error = QLatin1String(FtpErrorName(failure.error));
    outcome_.reason = QStringLiteral("%1 (%2)").arg(what, FailureText(failure));
}

void VideoLog::FetchFile(const QString& local_folder, const QString& remote)
{
    const QString kind = QStringLiteral("file");
    // The local name is the last part of the path: /tmp/dmesg.txt is saved as dmesg.txt directly
    // in the output folder.
    const QString name = remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1);
    const QString target = local_folder + name;
    if (stopping_) {
        Report(tr("Download file[%1]failed, skip").arg(remote));
        ReportCause(QStringLiteral("the capture was stopped"));
        manifest_.AddSkipped(kind, remote, QStringLiteral("the capture was stopped"));
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Image mode transfers the bytes unchanged.
    if (ftp_->Get(target.toUtf8().constData(), remote.toUtf8().constData(), ftplib::image, 0)) {
        Report(tr("Download file[%1]success!").arg(remote));
        manifest_.AddSaved(kind, remote, timer.elapsed(), local_folder, name);
        return;
    }
    MLOGE("download file: {} fail, maybe file not exist", remote.toStdString());
    Report(tr("Download file[%1]failed, skip").arg(remote));
    const FtpFailure& failure = ftp_->LastFailure();
    const QString why = FailureText(failure);
    // Three outcomes. If some data came, it is kept as .part and recorded as cut. If the capture
    // was stopped before any data, the empty file is removed and the file is skipped. If it failed
    // before any data, the empty file stays and the failure is recorded.
    if (ftp_->TransferBegan()) {
        // Whatever ended the transfer, what arrived is only a start of the file.
        KeepCutFile(target);
        ReportCause(QStringLiteral("%1; the %2 bytes that arrived are kept as %3%4")
                        .arg(stopping_ ? QStringLiteral("the capture was stopped mid-file")
                                       : QStringLiteral("the transfer was cut (%1)").arg(why))
                        .arg(ftp_->BytesTransferred())
                        .arg(name, QLatin1String(kCutSuffix)));
        manifest_.AddCut(kind, remote, timer.elapsed(),
                         stopping_ ? QStringLiteral("the capture was stopped mid-file")
                                   : QStringLiteral("the transfer was cut (%1)").arg(why),
                         local_folder, name + QLatin1String(kCutSuffix), failure);
        // A stop brings no advice; any other cut points to the link.
        NoteAdvice(stopping_ ? QString() : QLatin1String(kLinkAdvice));
        outcome_.failed_files << QStringLiteral("%1: cut after %2 bytes, kept as %3%4 (%5)")
                                     .arg(remote)
                                     .arg(ftp_->BytesTransferred())
                                     .arg(name, QLatin1String(kCutSuffix), why);
    } else if (stopping_) {
        // Stopped before anything arrived: the empty file Get made is no capture.
        QFile::remove(target);
        ReportCause(QStringLiteral("the capture was stopped"));
        manifest_.AddSkipped(kind, remote, QStringLiteral("the capture was stopped"));
    } else {
        // What the server said stays beside the (empty) file it left.
        const QString reply = QString::fromUtf8(ftp_->LastResponse()).trimmed();
        // A refused transfer is taken to mean the file is not on the dongle, so it brings no link
        // advice.
        const bool missing = failure.error == FtpError::kServerRefusedTransfer;
        ReportCause(missing ? QStringLiteral("the dongle's FTP server refused to send it: %1").arg(reply)
                            : (reply.isEmpty() ? why : QStringLiteral("%1 (%2)").arg(reply, why)));
        manifest_.AddFailed(kind, remote, timer.elapsed(), reply, failure, local_folder, name);
        NoteAdvice(missing ? QString() : QLatin1String(kLinkAdvice));
        outcome_.failed_files << QStringLiteral("%1: failed (%2)").arg(remote, reply.isEmpty() ? why : reply);
    }
}
