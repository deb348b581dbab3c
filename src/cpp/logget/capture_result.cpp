/*
 * Turns a capture result into the code its finished signal carries, and adds up a manifest's steps
 * into counts and a list of failures.
 */
#include "cpp/logget/capture_result.h"

int FinishedCode(CaptureResult result)
{
    // kCompletedWithFailedFiles is reported as kCompleted and so gives 0. Every other result gives
    // its own enum value, e.g. kLoginRefused gives -2.
    return result == CaptureResult::kCompletedWithFailedFiles ? FinishedCode(CaptureResult::kCompleted)
                                                              : static_cast<int>(result);
}

namespace {

// The FTP server's own words first; the client's reason when it had none.
QString StepCause(const CaptureManifest::Step& step)
{
    // The note comes first and the FTP name follows in parentheses, with the system text after a
    // colon, e.g. "note (timed_out: text)". The name stands alone when there is no note.
    QString cause = step.note;
    if (!step.ftp_error.isEmpty()) {
        QString named = step.ftp_error;
        if (!step.system_error.isEmpty()) {
            named += QStringLiteral(": ") + step.system_error;
        }
        cause = cause.isEmpty() ? named : QStringLiteral("%1 (%2)").arg(cause, named);
    }
    return cause;
}

}  // namespace

CaptureSummary Summarize(const QList<CaptureManifest::Step>& steps, QList<CaptureFailure>* failures)
{
    CaptureSummary sum;
    for (const CaptureManifest::Step& step : steps) {
        const bool ok = step.result == QLatin1String("ok");
        const bool cut = step.result == QLatin1String("cut");
        const bool failed = step.result == QLatin1String("failed");
        const bool file = step.kind == QLatin1String("file");
        // A skipped sender-log step is the folder, not a file.
        const bool sender_log = step.kind == QLatin1String("sender_log") && (ok || failed);
        // A refused RETR: the dongle has no such file.
        const bool missing = file && failed && step.ftp_error == QLatin1String("server_refused_transfer");
        // Given the four results Append produces, each counted file step lands in exactly one of
        // saved, missing, failed, cut or not_tried. A refused transfer counts as missing, not as
        // failed.
        if (file || sender_log) {
            ++sum.files;
            sum.saved += ok ? 1 : 0;
            sum.missing += missing ? 1 : 0;
            sum.failed += failed && !missing ? 1 : 0;
            sum.cut += cut ? 1 : 0;
            sum.not_tried += step.result == QLatin1String("skipped") ? 1 : 0;
        } else if (step.kind == QLatin1String("command")) {
            ++sum.commands;
            sum.commands_done += ok ? 1 : 0;
            sum.commands_failed += failed ? 1 : 0;
        }
        // Every failed or cut step of any kind, FTP steps included, goes into failures. A refused
        // file is listed with the result "missing".
        if ((failed || cut) && failures != nullptr) {
            failures->append({step.kind, step.what, missing ? QStringLiteral("missing") : step.result, StepCause(step),
                              step.saved_as});
        }
    }
    return sum;
}
