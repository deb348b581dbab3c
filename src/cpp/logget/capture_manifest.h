// manifest.json of a capture folder: what the capture tried, in order, with
// each step's result and duration and, for saved files, their size and
// SHA-256, so whoever receives the folder sees what is missing and why.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "cpp/logget/ftp_error.h"

class CaptureManifest {
public:
    static constexpr const char* kFileName = "manifest.json";

    struct Step {
        QString kind;    // "sender_log", "command", "ftp", "file"
        QString what;    // the command, the remote file, the copied file, the FTP step
        QString result;  // "ok", "failed", "skipped", "cut"
        qint64 duration_ms = 0;
        QString note;          // why, when it did not go well
        QString saved_as;      // file steps: the file in the capture folder, relative to it
        qint64 size = -1;      // of what was saved
        QString sha256;        // of what was saved
        QString ftp_error;     // FTP steps that failed: the client's reason by name
        QString system_error;  // and the system's text, when a system call failed
    };

    void Begin(const QString& dongle_address);

    // A step that went well and left no file of its own (a command, an FTP step).
    void AddDone(const QString& kind, const QString& what, qint64 duration_ms);
    // A file saved whole as folder/saved_as; its size and digest are read from it.
    void AddSaved(const QString& kind, const QString& what, qint64 duration_ms, const QString& folder,
                  const QString& saved_as);
    // A step that failed, with the FTP client's reason when it was an FTP
    // step; a file it left behind (the empty file of a missing remote one) is
    // described like a saved one.
    void AddFailed(const QString& kind, const QString& what, qint64 duration_ms, const QString& note,
                   const FtpFailure& ftp = FtpFailure(), const QString& folder = QString(),
                   const QString& saved_as = QString());
    // A step that was never tried.
    void AddSkipped(const QString& kind, const QString& what, const QString& note, qint64 duration_ms = 0);
    // A file of which only the start arrived, kept as folder/saved_as.
    void AddCut(const QString& kind, const QString& what, qint64 duration_ms, const QString& note,
                const QString& folder, const QString& saved_as, const FtpFailure& ftp);
    // Writes folder/manifest.json in one go (a temporary file renamed into
    // place), stamping the end time. False when it cannot be written.
    bool Write(const QString& folder) const;

    const QList<Step>& Steps() const { return steps_; }

private:
    void Append(const QString& kind, const QString& what, const char* result, qint64 duration_ms, const QString& note,
                const QString& folder = QString(), const QString& saved_as = QString(),
                const FtpFailure& ftp = FtpFailure());

    QString dongle_address_;
    QDateTime start_;
    QList<Step> steps_;
};
