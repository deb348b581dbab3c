// Controller of the "Capture Logs" page: checks that the dongle answers,
// creates a time-stamped capture folder and runs a VideoLog worker into it;
// shares the folder as an archive without secrets (CaptureArchive).
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

#include "cpp/cmd/ping_gate.h"
#include "cpp/logget/capture_result.h"

class VideoLog;

class Logget : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString captureFolder READ captureFolder NOTIFY captureFolderChanged)
    Q_PROPERTY(bool sharing READ isSharing NOTIFY sharingChanged)
public:
    explicit Logget(QObject* parent = nullptr);
    // Stops a capture in progress; the folder keeps what was fetched. A share
    // in progress is cancelled and leaves nothing behind.
    ~Logget() override;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE bool isStart();
    Q_INVOKABLE QString getLogDir();
    // Writes <capture folder>.zip (see CaptureArchive) on a thread of its
    // own; its lines arrive as progress lines, the archive's path and SHA-256
    // last. mask: SSIDs, addresses and serial numbers become tokens too.
    Q_INVOKABLE void share(bool mask = false);
    // Ends the share in progress within a read or write of a few KiB; it
    // leaves no archive and no temporary file, and its last line says so.
    Q_INVOKABLE void cancelShare();
    bool isSharing() const;

    // Full path of the current (or last) capture folder; empty before the first.
    QString captureFolder() const;
    // How the last capture ended, once its sigFinished has been emitted.
    CaptureOutcome lastOutcome() const;
    // The line the page shows under the result: the manifest added up
    // ("Summary: 11 of 13 files saved, 2 missing, ..."); empty when no
    // capture folder was made.
    QString summaryLine() const;

signals:
    void sigFinished(int err_code, QString err_str);
    void sigProcessUpdated(QString pro_str);
    void captureFolderChanged();
    void sharingChanged();

public slots:
    void slotProcessFinished(int err_code, QString err_str);
    void slotPingFinished(QString ip, bool is_online);

private:
    QString LogRoot() const;
    // Creates a capture folder in root that no capture used before; its name.
    static QString NewCaptureFolder(const QString& root);
    void StartWorker();
    // Under the result line: the manifest's summary, the cause of the first
    // failure and what to do.
    void ReportOutcome();

    std::atomic<bool> running_{false};
    QString capture_folder_;
    CaptureOutcome outcome_;
    PingGate gate_;
    QSharedPointer<VideoLog> worker_;
    // The last share; the destructor cancels it and waits for it to go.
    std::unique_ptr<QThread> share_thread_;
    // Set by cancelShare and the destructor, cleared as the next share starts.
    std::atomic<bool> cancel_share_{false};
    bool sharing_ = false;
};
