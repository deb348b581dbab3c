/*
 * Runs the capture page. start() passes the running_ guard, then the PingGate checks the dongle
 * and either calls StartWorker or runs the offline callback set up in the constructor. StartWorker
 * creates a new time-stamped folder under the log root and starts a VideoLog in it. The worker's
 * progress lines are forwarded, and its sigFinished arrives in slotProcessFinished, which copies
 * its outcome, reports it and clears running_. share() writes the last capture folder as an
 * archive on a QThread that watches cancel_share_ and posts its result lines back through a queued
 * call that also clears sharing_.
 */
#include "cpp/logget/logget.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "application.h"
#include "cpp/app_settings.h"
#include "cpp/common/app_log.h"
#include "cpp/common/single_run.h"
#include "cpp/logget/capture_archive.h"
#include "cpp/logget/video_log.h"

namespace {

// Zero-padded fields run from year to second, so folder names sort in the order the captures
// started.
const char* const kFolderPattern = "DongleLog_yyyy-MM-dd_hh-mm-ss";
// Captures started within one second: "_2", "_3", ... up to this.
constexpr int kMaxFolderSuffix = 1000;

}  // namespace

Logget::Logget(QObject* parent)
    : QObject(parent),
      gate_(
          AppSettings().getServerIP(), [this] { StartWorker(); },
          [this] {
              // The offline path builds the outcome itself: the gate's cause becomes both reason
              // and cause, which ReportOutcome prints, and running_ is cleared only after
              // everything is reported.
              outcome_ = CaptureOutcome();
              outcome_.result = CaptureResult::kUnreachable;
              outcome_.reason = gate_.OfflineCause();
              outcome_.cause = outcome_.reason;
              outcome_.advice = PingGate::OfflineAdvice();
              emit sigFinished(FinishedCode(CaptureResult::kUnreachable), tr("No dongle detected"));
              ReportOutcome();
              running_ = false;
          })
{
    MLOGI("Logget create!");
}

Logget::~Logget()
{
    MLOGI("Logget destory!");
    // The worker's destructor cuts its FTP connection and joins it.
    worker_.reset();
    // Leaving the page does not wait for an archive: cancelled, it stops
    // within a read or write of a few KiB and removes what it wrote.
    cancel_share_ = true;
    if (share_thread_) {
        share_thread_->wait();
    }
}

QString Logget::LogRoot() const
{
    return Application::instance()->appDataPath() + QStringLiteral("/log");
}

QString Logget::captureFolder() const
{
    return capture_folder_;
}

CaptureOutcome Logget::lastOutcome() const
{
    return outcome_;
}

void Logget::start()
{
    // Begin decides from running_ whether this start may go on; when it refuses, nothing else
    // happens.
    if (!single_run::Begin(running_, tr("Started, please do not repeat the operation..."),
                           [this](const QString& line) { emit sigProcessUpdated(line); })) {
        return;
    }
    // Reset so the cause or summary of the previous capture is not reported for this one.
    outcome_ = CaptureOutcome();
    emit sigProcessUpdated(tr("\nStart capturing logs, please wait..."));
    // The gate answers through slotPingFinished and then calls StartWorker or the offline
    // callback.
    gate_.Check(this, &Logget::slotPingFinished);
}

void Logget::stop()
{
    single_run::End(running_, tr("Stopping, please wait..."), tr("Stopped, please do not repeat the operation..."),
                    [this](const QString& line) { emit sigProcessUpdated(line); });
}

bool Logget::isStart()
{
    return running_;
}

QString Logget::getLogDir()
{
    const QString root = LogRoot();
    if (QDir(root).exists()) {
        return root;
    }
    emit sigProcessUpdated(tr("Unable to find log, please click the start button first and try again..."));
    return QString();
}

bool Logget::isSharing() const
{
    return sharing_;
}

void Logget::share(bool mask)
{
    // Checked in order: a capture exists, it has finished, and no share is running. Each refusal
    // only reports a line.
    if (capture_folder_.isEmpty()) {
        emit sigProcessUpdated(tr("Unable to find the capture, please click the start button first and try again..."));
        return;
    }
    if (running_) {
        emit sigProcessUpdated(tr("The capture is still running, please share it when it has finished..."));
        return;
    }
    if (sharing_) {
        emit sigProcessUpdated(tr("Sharing, please do not repeat the operation..."));
        return;
    }
    // Copied, so a later capture changing capture_folder_ does not change what this share writes.
    const QString folder = capture_folder_;
    emit sigProcessUpdated(tr("Sharing capture %1, please wait...").arg(QFileInfo(folder).fileName()));
    sharing_ = true;
    emit sharingChanged();
    // sharing_ is cleared by the previous thread's queued call, which that thread posts as its
    // last step, so this waits at most for the thread to end.
    if (share_thread_) {
        share_thread_->wait();
    }
    // The last share's cancel is not this one's.
    cancel_share_ = false;
    CaptureArchive::Options options;
    options.mask = mask;
    options.cancel = &cancel_share_;
    // options is copied into the thread. Its cancel pointer refers to this object's flag, which
    // the destructor keeps alive until the thread is joined.
    share_thread_.reset(QThread::create([this, folder, options] {
        const CaptureArchive::Result result = CaptureArchive::Write(folder, options);
        // Dropped if the page is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                for (const QString& line : CaptureArchive::Describe(result)) {
                    emit sigProcessUpdated(line);
                }
                sharing_ = false;
                emit sharingChanged();
            },
            Qt::QueuedConnection);
    }));
    share_thread_->start();
}

void Logget::cancelShare()
{
    if (!sharing_) {
        emit sigProcessUpdated(tr("No share is running, nothing to cancel..."));
        return;
    }
    // Until the share's thread reports, the button still offers Cancel.
    if (cancel_share_.exchange(true)) {
        emit sigProcessUpdated(tr("Cancelling, please do not repeat the operation..."));
        return;
    }
    MLOGI("cancel share of {}", capture_folder_.toStdString());
    emit sigProcessUpdated(tr("Cancelling the share, please wait..."));
}

void Logget::slotProcessFinished(int err_code, QString err_str)
{
    // A worker replaced by a newer capture may still report; only the current one counts.
    if (sender() != nullptr && sender() != worker_.data()) {
        return;
    }
    if (worker_) {
        // worker_ is null here only for a direct call before any capture; the outcome then stays
        // as it is.
        outcome_ = worker_->Outcome();
    }
    emit sigFinished(err_code, err_str);
    ReportOutcome();
    running_ = false;
}

QString Logget::summaryLine() const
{
    const CaptureSummary& sum = outcome_.summary;
    // No files and no commands means no capture folder was made.
    if (sum.files == 0 && sum.commands == 0) {
        return QString();
    }
    // Kept apart from "Get completed!", which the page shows when every step was tried.
    QString line = (sum.files > 0 && sum.saved == 0 ? tr("Nothing was saved: %1 of %2 files saved")
                                                    : tr("Summary: %1 of %2 files saved"))
                       .arg(sum.saved)
                       .arg(sum.files);
    line += tr(", %1 missing, %2 failed, %3 cut").arg(sum.missing).arg(sum.failed).arg(sum.cut);
    if (sum.not_tried > 0) {
        line += tr(", %1 not tried").arg(sum.not_tried);
    }
    line += tr("; %1 of %2 dongle commands done").arg(sum.commands_done).arg(sum.commands);
    return line;
}

void Logget::ReportOutcome()
{
    const QString summary = summaryLine();
    if (!summary.isEmpty()) {
        emit sigProcessUpdated(summary);
    }
    if (!outcome_.cause.isEmpty()) {
        emit sigProcessUpdated(tr("Cause: %1").arg(outcome_.cause));
    }
    if (!outcome_.advice.isEmpty()) {
        emit sigProcessUpdated(tr("What to do: %1").arg(outcome_.advice));
    }
}

void Logget::slotPingFinished(QString ip, bool is_online)
{
    gate_.OnPingFinished(ip, is_online);
}

// mkdir(2) fails for a folder that is already there, so whoever creates a
// name owns it, even against another process in the same second.
QString Logget::NewCaptureFolder(const QString& root)
{
    const QDir dir(root);
    const QString base = QDateTime::currentDateTime().toString(QLatin1String(kFolderPattern));
    QString name = base;
    // Tries base, then base_2, base_3 and so on, while mkdir fails because the name exists. When
    // base_1000 fails too, suffix is 1001 and the loop stops. It also stops on a failure that is
    // not a clash, and returns the name last tried.
    for (int suffix = 2; !dir.mkdir(name); ++suffix) {
        if (!dir.exists(name) || suffix > kMaxFolderSuffix) {
            // Not a name clash: the worker's steps report what cannot be written.
            MLOGE("cannot create capture folder {} in {}", name.toStdString(), root.toStdString());
            break;
        }
        name = base + QLatin1Char('_') + QString::number(suffix);
    }
    return name;
}

void Logget::StartWorker()
{
    const QString root = LogRoot();
    // The log root and its parents must exist before the capture folder can be made in it.
    QDir().mkpath(root);
    emit sigProcessUpdated(tr("Create log directory: log"));
    const QString name = NewCaptureFolder(root);
    emit sigProcessUpdated(tr("Create log directory: %1").arg(name));
    capture_folder_ = root + QLatin1Char('/') + name;
    MLOGI("file_path: {}", capture_folder_.toStdString());
    emit captureFolderChanged();

    // Replacing the pointer deletes the previous worker unless something else still shares it;
    // slotProcessFinished ignores any report from a replaced worker.
    worker_.reset(new VideoLog());
    worker_->SetOutputFolder(capture_folder_);
    // Signal to signal: the worker's progress lines reach the page unchanged.
    connect(worker_.data(), &VideoLog::sigProcessUpdated, this, &Logget::sigProcessUpdated);
    connect(worker_.data(), &VideoLog::sigFinished, this, &Logget::slotProcessFinished);
    worker_->Start();
}
