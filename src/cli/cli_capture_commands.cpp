// capture, share, pair: run the Log page's capture, its Share and the Tools
// page's pairing headless, through the same code, printing every progress line.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include "cli_command.h"
#include "cpp/logget/capture_archive.h"
#include "cpp/logget/logget.h"
#include "cpp/pair/pair.h"

namespace {

// No archive could be written (share, capture --archive).
constexpr int kExitArchiveFailed = 1;

// Exit codes are 0-255: a negative result code r leaves as 256 + r.
int ExitCodeFor(int err_code)
{
    return err_code < 0 ? 256 + err_code : err_code;
}

// The result's own value, not the page's code: a capture with failed files exits 3.
int CaptureExitCode(CaptureResult result)
{
    return ExitCodeFor(static_cast<int>(result));
}

// The result line as the pages show it: the code only when it is not 0.
QString ResultLine(int err_code, const QString& err_str)
{
    return err_code == 0 ? err_str : QStringLiteral("%1: %2").arg(err_str).arg(err_code);
}

// The job's result line; in JSON mode with the job's own code and text.
void printFinished(int err_code, const QString& result)
{
    cliEvent({{"event", "finished"}, {"job_code", err_code}, {"text", result.toStdString()}}, result);
    cliResultField("job_code", err_code);
}

// Runs the controller's job in a local event loop until its sigFinished.
template <typename Controller, typename StartFn>
int RunUntilFinished(Controller& controller, StartFn start, QString* result)
{
    bool finished = false;
    int code = 0;
    QEventLoop loop;
    const auto progress =
        QObject::connect(&controller, &Controller::sigProcessUpdated, [](const QString& line) { cliOut(line); });
    QObject::connect(&controller, &Controller::sigFinished, &loop, [&](int err_code, const QString& err_str) {
        finished = true;
        code = err_code;
        *result = ResultLine(err_code, err_str);
        // What the page shows under the result line (the cause, a summary)
        // the command prints from the outcome, after its own result line.
        QObject::disconnect(progress);
        loop.quit();
    });
    start();
    if (!finished) {
        loop.exec();
    }
    // Lines a controller emits while being torn down are not part of this run.
    QObject::disconnect(progress);
    return code;
}

// The Log page's lines for a share and, in JSON mode, an "archive" event;
// true when the archive was written. The archive's path and SHA-256 come last.
bool PrintShared(const CaptureArchive::Result& shared)
{
    const QStringList lines = CaptureArchive::Describe(shared);
    if (!shared.ok) {
        for (const QString& line : lines) {
            cliErr(line);
        }
        return false;
    }
    for (int i = 0; i + 2 < lines.size(); ++i) {
        cliOut(lines[i]);
    }
    const auto per_file = [](const std::map<QString, std::map<std::string, int>>& counts) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& file_counts : counts) {
            out[file_counts.first.toStdString()] = file_counts.second;
        }
        return out;
    };
    nlohmann::json kept = nlohmann::json::array();
    for (const QString& name : shared.kept) {
        kept.push_back(name.toStdString());
    }
    nlohmann::json left_out = nlohmann::json::object();
    for (const auto& file : shared.left_out) {
        left_out[file.first.toStdString()] = file.second.toStdString();
    }
    nlohmann::json event = {
        {"event", "archive"}, {"path", shared.archive.toStdString()},  {"sha256", shared.sha256.toStdString()},
        {"kept", kept},       {"redacted", per_file(shared.redacted)}, {"left_out", left_out}};
    if (!shared.token_map.isEmpty()) {
        event["masked"] = per_file(shared.masked);
        event["token_map"] = shared.token_map.toStdString();
    }
    cliEvent(event, lines[lines.size() - 2]);
    cliOut(lines.last());
    cliResultField("archive", shared.archive.toStdString());
    cliResultField("sha256", shared.sha256.toStdString());
    return true;
}

// --mask and --case ID of share and capture --archive; the other arguments
// go to rest. A usage error's text in error.
bool ParseShareOptions(const QStringList& args, CaptureArchive::Options* options, QStringList* rest, QString* error)
{
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--mask")) {
            options->mask = true;
        } else if (args[i] == QLatin1String("--case")) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("--case needs an ID");
                return false;
            }
            options->case_id = args[++i];
            if (!CaptureArchive::CheckCaseId(options->case_id, error)) {
                return false;
            }
        } else {
            *rest << args[i];
        }
    }
    return true;
}

int runShare(const QStringList& args)
{
    CaptureArchive::Options options;
    QStringList rest;
    QString error;
    if (!ParseShareOptions(args, &options, &rest, &error)) {
        return cliUsageError(error);
    }
    if (rest.size() != 1 || rest[0].startsWith(QLatin1String("--"))) {
        return cliUsageError(QStringLiteral("share takes [--mask] [--case ID] and exactly one capture FOLDER"));
    }
    return PrintShared(CaptureArchive::Write(rest[0], options)) ? 0 : kExitArchiveFailed;
}

int runCapture(const QStringList& args)
{
    CaptureArchive::Options share_options;
    QStringList rest;
    QString error;
    if (!ParseShareOptions(args, &share_options, &rest, &error)) {
        return cliUsageError(error);
    }
    const bool archive = rest == QStringList{QStringLiteral("--archive")};
    if (!rest.isEmpty() && !archive) {
        return cliUsageError(QStringLiteral("capture takes only --archive [--mask] [--case ID]"));
    }
    if (!archive && rest.size() != args.size()) {
        return cliUsageError(QStringLiteral("--mask and --case go with --archive"));
    }
    QString result;
    QString folder;
    QString summary;
    int code = 0;
    CaptureOutcome outcome;
    {
        Logget logget;
        code = RunUntilFinished(
            logget, [&] { logget.start(); }, &result);
        folder = logget.captureFolder();
        outcome = logget.lastOutcome();
        summary = logget.summaryLine();
    }
    printFinished(code, result);
    if (!summary.isEmpty()) {
        cliNotice(summary);
        const CaptureSummary& sum = outcome.summary;
        cliResultField("summary", {{"files", sum.files},
                                   {"saved", sum.saved},
                                   {"missing", sum.missing},
                                   {"failed", sum.failed},
                                   {"cut", sum.cut},
                                   {"not_tried", sum.not_tried},
                                   {"commands", sum.commands},
                                   {"commands_done", sum.commands_done},
                                   {"commands_failed", sum.commands_failed}});
    }
    // The reason unless the cause says it all (no dongle).
    if (!outcome.reason.isEmpty() && outcome.reason != outcome.cause) {
        cliErr(outcome.reason);
    }
    for (const QString& file : outcome.failed_files) {
        cliErr(QStringLiteral("  ") + file);
    }
    if (!outcome.cause.isEmpty()) {
        cliErr(QStringLiteral("Cause: ") + outcome.cause);
    }
    if (!outcome.advice.isEmpty()) {
        cliNotice(QStringLiteral("What to do: ") + outcome.advice);
    }
    if (!outcome.failed_files.isEmpty()) {
        cliResultField("failed_files", outcome.failed_files.size());
    }
    // Each step that failed or was cut by name, with its cause: files, commands, FTP steps.
    nlohmann::json failures = nlohmann::json::array();
    for (const CaptureFailure& f : outcome.failures) {
        nlohmann::json one = {{"kind", f.kind.toStdString()},
                              {"what", f.what.toStdString()},
                              {"result", f.result.toStdString()},
                              {"cause", f.cause.toStdString()}};
        if (!f.saved_as.isEmpty()) {
            one["saved_as"] = f.saved_as.toStdString();
        }
        failures.push_back(one);
    }
    if (!failures.empty()) {
        cliResultField("failures", failures);
    }
    if (!outcome.ftp_error.isEmpty()) {
        cliResultField("ftp_error", outcome.ftp_error.toStdString());
    }
    // The folder as the system writes paths (backslashes on Windows), to paste into its file manager.
    const QString shown = QDir::toNativeSeparators(folder);
    cliEvent(
        {{"event", "capture"}, {"folder", folder.isEmpty() ? nlohmann::json() : nlohmann::json(shown.toStdString())}},
        QStringLiteral("Capture folder: %1").arg(folder.isEmpty() ? QStringLiteral("(none)") : shown));
    if (!folder.isEmpty()) {
        cliResultField("folder", shown.toStdString());
    }
    const int exit_code = CaptureExitCode(outcome.result);
    // Whatever the capture got, its folder can be shared; a failed capture keeps its code.
    if (archive && !folder.isEmpty() && !PrintShared(CaptureArchive::Write(folder, share_options))
        && FinishedCode(outcome.result) == FinishedCode(CaptureResult::kCompleted)) {
        return kExitArchiveFailed;
    }
    return exit_code;
}

int runPair(const QStringList& args)
{
    quint8 profile = 1;
    if (args.size() == 2 && args[0] == QLatin1String("--profile")
        && (args[1] == QLatin1String("1") || args[1] == QLatin1String("2"))) {
        profile = static_cast<quint8>(args[1].toUInt());
    } else if (!args.isEmpty()) {
        return cliUsageError(QStringLiteral("pair takes only --profile 1 or --profile 2"));
    }
    QString result;
    int code = 0;
    PairOutcome outcome;
    {
        DonglePair pair;
        code = RunUntilFinished(
            pair, [&] { pair.start(profile); }, &result);
        outcome = pair.lastOutcome();
    }
    printFinished(code, result);
    if (!outcome.cause.isEmpty()) {
        cliErr(QStringLiteral("Cause: ") + outcome.cause);
    }
    if (!outcome.advice.isEmpty()) {
        cliNotice(QStringLiteral("What to do: ") + outcome.advice);
    }
    nlohmann::json failed = nlohmann::json::array();
    for (const PairStep& step : outcome.steps) {
        if (!step.ok) {
            failed.push_back({{"step", step.name.toStdString()}, {"cause", step.cause.toStdString()}});
        }
    }
    if (!failed.empty()) {
        cliResultField("failed_steps", failed);
    }
    // Steps that failed leave 1: the pairing ran, the dongle did not take it all.
    return ExitCodeFor(code);
}

const CliRegistrar captureCommand(
    {QStringLiteral("capture"), QStringLiteral("capture [--archive [--mask] [--case ID]]"),
     QStringLiteral("Capture the dongle's logs into a new log/DongleLog_* folder of the data directory, as the\n"
                    "      Log page's Start does; prints each step, the result and the folder, and on stderr the\n"
                    "      summary (files saved, missing, failed, cut) and the cause of the first failure. Exit\n"
                    "      code 0 when complete; 3 when complete but some files failed or were cut (a cut file is\n"
                    "      kept as NAME.part; each is listed on stderr) or dongle commands failed; a negative\n"
                    "      result r exits as 256+r: 255 for -1 (no dongle, FTP unreachable), 254 for -2 (FTP login\n"
                    "      refused), with the reason on stderr. With --json the result names every failed step\n"
                    "      (failures) and holds the summary.\n"
                    "      --archive then shares the folder as share does, with its --mask and --case (exit 1\n"
                    "      when that fails after a complete capture)."),
     runCapture});
const CliRegistrar shareCommand(
    {QStringLiteral("share"), QStringLiteral("share [--mask] [--case ID] FOLDER"),
     QStringLiteral("Write FOLDER.zip beside a capture folder, as the Log page's Share does: every file of it,\n"
                    "      sub-folders included, with the values of Wi-Fi pass phrases, keys and passwords replaced\n"
                    "      by <removed>; a file that cannot be scanned with confidence (binary data holding a\n"
                    "      secret, text hidden by NUL bytes) is left out and named. The manifest lists what was\n"
                    "      removed per file and what was left out. --mask also replaces SSIDs, MAC and IPv4\n"
                    "      addresses and serial numbers by tokens (<ssid-1>, ...), the same in every file, and\n"
                    "      writes the token map beside the archive (NAME.tokens.json), never into it. --case ID\n"
                    "      names the archive FOLDER_case-ID.zip. An archive already there is kept: the new one\n"
                    "      is FOLDER_2.zip, _3, ... Prints the archive's path and SHA-256. The folder is only\n"
                    "      read. Exit code 0, or 1 when no archive could be written."),
     runShare});
const CliRegistrar pairCommand(
    {QStringLiteral("pair"), QStringLiteral("pair [--profile 1|2]"),
     QStringLiteral("Write pairing profile 1 (default) or 2 of the settings into the dongle's Wi-Fi\n"
                    "      configuration and reload it, as the Tools page does; prints each step and the cause of\n"
                    "      a failed one. Exit code 0 when every step succeeded, 1 when a step failed (the first\n"
                    "      cause and what to do on stderr), 255 for result -1 (no dongle)."),
     runPair});

}  // namespace
