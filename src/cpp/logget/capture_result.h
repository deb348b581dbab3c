// How a capture ended, shared by the Log page's controller and
// `marlix-cli capture`: the page gets the code of sigFinished, a script the
// named result and the reason.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "cpp/logget/capture_manifest.h"

enum class CaptureResult : int {
    kCompleted = 0,
    // No answer to ping, or no FTP connection.
    kUnreachable = -1,
    kLoginRefused = -2,
    // Every step was tried, but some files failed or arrived cut, or dongle
    // commands failed. The page shows it as complete (sigFinished code 0)
    // with the summary under it; the manifest and `marlix-cli capture`
    // (exit code 3) tell them apart.
    kCompletedWithFailedFiles = 3,
};

// The code sigFinished carries for a result.
int FinishedCode(CaptureResult result);

// What a capture's manifest adds up to.
struct CaptureSummary {
    // The files of a capture: the dongle's files of the list and the sender
    // logs it tried to copy.
    int files = 0;
    int saved = 0;
    // The dongle has no such file (its FTP server refused to send it).
    int missing = 0;
    int failed = 0;
    // Only a start arrived, kept as NAME.part.
    int cut = 0;
    // Never tried: no FTP connection, the login refused, the capture stopped.
    int not_tried = 0;
    // The diagnostic commands: all, answered, failed (the rest were skipped).
    int commands = 0;
    int commands_done = 0;
    int commands_failed = 0;
};

// One step that did not go well.
struct CaptureFailure {
    QString kind;    // as in the manifest: "sender_log", "command", "ftp", "file"
    QString what;    // the file, command or FTP step
    QString result;  // "missing", "failed", "cut"
    QString cause;
    QString saved_as;  // what it left in the folder, if anything
};

// Adds up the manifest's steps; `failures` gets every step that failed or
// was cut, in order.
CaptureSummary Summarize(const QList<CaptureManifest::Step>& steps, QList<CaptureFailure>* failures);

struct CaptureOutcome {
    CaptureResult result = CaptureResult::kCompleted;
    // Why the capture failed, for people (empty when it did not).
    QString reason;
    // The FTP failure behind it, by name ("connect_refused"); empty when none.
    QString ftp_error;
    // Files not fetched whole, one "what: why" each.
    QStringList failed_files;
    // The manifest added up; nothing before the worker has run.
    CaptureSummary summary;
    QList<CaptureFailure> failures;
    // The cause of the first failure and what to do about it; empty when none.
    QString cause;
    QString advice;
};
