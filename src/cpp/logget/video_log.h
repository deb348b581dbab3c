// Capture worker: on its own thread it copies the sender's logs, makes the
// dongle write its diagnostics, checks the dongle's FTP daemon and downloads
// the log and status files into the output folder.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <atomic>

#include "cpp/logget/capture_manifest.h"
#include "cpp/logget/capture_result.h"

class CmdExecutor;
class ftplib;

class VideoLog : public QThread {
    Q_OBJECT
public:
    explicit VideoLog(QObject* parent = nullptr);
    // Stops a capture in progress (the FTP connection is cut, the remaining
    // steps fail fast) and joins the thread; what was fetched stays, a file
    // cut short with ".part" appended to its name.
    ~VideoLog() override;

    void SetOutputFolder(const QString& folder);
    QString OutputFolder() const;
    // Creates the command channel (it connects at once) and the FTP client,
    // then starts the thread.
    void Start();

    static const QList<QString>& RemoteFiles();
    static const QList<QString>& DongleCommands();

    // How the capture ended; read it once sigFinished has arrived.
    CaptureOutcome Outcome() const { return outcome_; }

signals:
    void sigFinished(int err_code, QString err_str);
    void sigProcessUpdated(QString pro_str);

protected:
    void run() override;

private:
    void Stop();
    void CopySenderLogs();
    void WaitForMqtt();
    void RunDongleCommands();
    void CheckFtpServer();
    CaptureResult Download();
    // Connects and logs in: kCompleted, or why the capture cannot go on.
    CaptureResult ConnectAndLogin();
    // The capture fails for this FTP reason.
    void NoteFailure(const QString& what, const FtpFailure& failure);
    // Fetches one remote file into local_folder (ending in "/") and records it.
    void FetchFile(const QString& local_folder, const QString& remote);
    void KeepCutFile(const QString& target);
    // One dongle command; it goes into the manifest as kind "command" or "ftp".
    // A failed one's cause is left in *cause when given.
    bool CmdStep(const QString& cmd, quint16 timeout_ms, QString* out, const char* kind = "command",
                 QString* cause = nullptr);
    void Report(const QString& line);
    // The line under a failure line.
    void ReportCause(const QString& cause);
    // What to do about the capture's first failure; call it beside every
    // failed or cut step the manifest gets.
    void NoteAdvice(const QString& advice);

    QString output_folder_ = QStringLiteral("./");
    QSharedPointer<ftplib> ftp_;
    QSharedPointer<CmdExecutor> cmd_;
    QList<QString> remote_files_;
    // Written into the folder after everything else, whatever happened.
    CaptureManifest manifest_;
    CaptureOutcome outcome_;
    bool failure_seen_ = false;
    // Set by the destructor; the worker skips what is left instead of waiting.
    std::atomic<bool> stopping_{false};
};
