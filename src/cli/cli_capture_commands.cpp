// capture, pair: run the Log page's capture and the Tools page's pairing
// headless, through the same controllers, printing every progress line.
#include <QCoreApplication>
#include <QEventLoop>

#include "cli_command.h"
#include "cpp/logget/logget.h"
#include "cpp/pair/pair.h"

namespace {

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

int runCapture(const QStringList& args)
{
    if (!args.isEmpty()) {
        return cliUsageError(QStringLiteral("capture takes no arguments"));
    }
    QString result;
    QString folder;
    int code = 0;
    CaptureOutcome outcome;
    {
        Logget logget;
        code = RunUntilFinished(
            logget, [&] { logget.start(); }, &result);
        folder = logget.captureFolder();
        outcome = logget.lastOutcome();
    }
    printFinished(code, result);
    if (!outcome.reason.isEmpty()) {
        cliErr(outcome.reason);
    }
    for (const QString& file : outcome.failed_files) {
        cliErr(QStringLiteral("  ") + file);
    }
    if (!outcome.failed_files.isEmpty()) {
        cliResultField("failed_files", outcome.failed_files.size());
    }
    if (!outcome.ftp_error.isEmpty()) {
        cliResultField("ftp_error", outcome.ftp_error.toStdString());
    }
    cliEvent(
        {{"event", "capture"}, {"folder", folder.isEmpty() ? nlohmann::json() : nlohmann::json(folder.toStdString())}},
        QStringLiteral("Capture folder: %1").arg(folder.isEmpty() ? QStringLiteral("(none)") : folder));
    if (!folder.isEmpty()) {
        cliResultField("folder", folder.toStdString());
    }
    return CaptureExitCode(outcome.result);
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
    {
        DonglePair pair;
        code = RunUntilFinished(
            pair, [&] { pair.start(profile); }, &result);
    }
    printFinished(code, result);
    return ExitCodeFor(code);
}

const CliRegistrar captureCommand(
    {QStringLiteral("capture"), QStringLiteral("capture"),
     QStringLiteral("Capture the dongle's logs into a new log/DongleLog_* folder of the data directory, as the\n"
                    "      Log page's Start does; prints each step, the result and the folder. Exit code 0 when\n"
                    "      complete; 3 when complete but some files failed or were cut (a cut file is kept as\n"
                    "      NAME.part; each is listed on stderr); a negative result r exits as 256+r: 255 for -1\n"
                    "      (no dongle, FTP unreachable), 254 for -2 (FTP login refused), with the reason on stderr."),
     runCapture});
const CliRegistrar pairCommand(
    {QStringLiteral("pair"), QStringLiteral("pair [--profile 1|2]"),
     QStringLiteral("Write pairing profile 1 (default) or 2 of the settings into the dongle's Wi-Fi\n"
                    "      configuration and reload it, as the Tools page does; prints each step. Exit code 0\n"
                    "      when done, 255 for result -1 (no dongle)."),
     runPair});

}  // namespace
