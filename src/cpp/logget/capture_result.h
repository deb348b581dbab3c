// How a capture ended, shared by the Log page's controller and
// `marlix-cli capture`: the page gets the code of sigFinished, a script the
// named result and the reason.
#pragma once

#include <QString>
#include <QStringList>

enum class CaptureResult : int {
    kCompleted = 0,
    // No answer to ping, or no FTP connection.
    kUnreachable = -1,
    kLoginRefused = -2,
    // Every step was tried, but some files failed or arrived cut. The page
    // shows it as complete (sigFinished code 0); the manifest and
    // `marlix-cli capture` (exit code 3) tell them apart.
    kCompletedWithFailedFiles = 3,
};

// The code sigFinished carries for a result.
int FinishedCode(CaptureResult result);

struct CaptureOutcome {
    CaptureResult result = CaptureResult::kCompleted;
    // Why the capture failed, for people (empty when it did not).
    QString reason;
    // The FTP failure behind it, by name ("connect_refused"); empty when none.
    QString ftp_error;
    // Files not fetched whole, one "what: why" each.
    QStringList failed_files;
};
