// run-usecase: the stress-test page without the page.
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <csignal>

#include "cli_command.h"
#include "cpp/testings/tolv_testings.h"

namespace {

std::atomic_bool g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
}

int runUseCase(const QStringList& args)
{
    if (args.size() != 1) {
        return cliUsageError(QStringLiteral("run-usecase takes exactly one FILE"));
    }
    TolvTestings testings;
    QEventLoop loop;
    // Progress arrives queued from the runner's thread; the loop below
    // delivers it.
    QObject::connect(&testings, &TolvTestings::sigProcessUpdated, &loop, [&](const QString& line) {
        // Lines that end in their own line feed print as they are.
        cliOut(line.endsWith(QLatin1Char('\n')) ? line.chopped(1) : line);
    });
    QObject::connect(&testings, &TolvTestings::sigTesttingFinished, &loop, &QEventLoop::quit);
    if (!testings.loadUseCaseFile(QFileInfo(args.first()).absoluteFilePath())) {
        return 1;  // an unknown action name ended the load
    }
    // Ctrl-C asks the run to stop like the page's stop button, so the
    // result (and any notice) still comes out.
    g_interrupted = false;
    const auto previous_int = std::signal(SIGINT, onInterrupt);
    const auto previous_term = std::signal(SIGTERM, onInterrupt);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (g_interrupted.exchange(false)) {
            testings.stop();
        }
    });
    poll.start(100);
    testings.start();
    loop.exec();
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
    const TolvTestings::RunResult result = testings.lastResult();
    cliResultField("success", result.success);
    if (!result.reason.isEmpty()) {
        cliResultField("reason", result.reason.toStdString());
    }
    // Which action failed and why, as its progress lines said.
    if (!result.action.isEmpty()) {
        cliResultField("action", result.action.toStdString());
    }
    if (!result.cause.isEmpty()) {
        cliResultField("cause", result.cause.toStdString());
    }
    return result.success ? 0 : 1;
}

const CliRegistrar runUseCaseCommand(
    {QStringLiteral("run-usecase"), QStringLiteral("run-usecase FILE"),
     QStringLiteral("Load a use-case XML file and run it as the stress-test page does, printing every progress "
                    "line; exits 0 only when the run succeeded (Ctrl-C stops the run). Settings server/ip_addr and "
                    "server/mqtt_port name "
                    "the dongle; MARLIX_FIXTURE_PORT names the fixture's serial port instead of searching."),
     runUseCase, true});

}  // namespace
