// cmd and ping: one shell command on the dongle of the settings, and the
// reachability check.
#include <QEventLoop>

#include <string>

#include "cli_command.h"
#include "cpp/app_settings.h"
#include "cpp/cmd/cmd_executor.h"
#include "cpp/cmd/network_manager.h"
#include "cpp/cmd/wait_connected.h"
#include "cpp/common/address_text.h"

namespace {

// This is the reply time-out used when --timeout is absent. The reply time-out reaches Cmd as a
// quint16, which is why it is capped at 65535.
constexpr int kDefaultTimeoutMs = 5000;
constexpr int kConnectWaitMs = 5000;
constexpr unsigned long kConnectPollMs = 20;

int runCmd(const QStringList& args)
{
    int timeout = kDefaultTimeoutMs;
    QStringList rest = args;
    // --timeout is taken only as the first argument. A missing value reads as "" through value(1),
    // toInt fails, and the result is a usage error.
    if (!rest.isEmpty() && rest.first() == QLatin1String("--timeout")) {
        bool ok = false;
        timeout = rest.value(1).toInt(&ok);
        if (!ok || timeout <= 0 || timeout > 65535) {
            return cliUsageError(QStringLiteral("--timeout takes milliseconds from 1 to 65535"));
        }
        // Dropping the option and its value leaves only the COMMAND for the count check below.
        rest = rest.mid(2);
    }
    if (rest.size() != 1) {
        return cliUsageError(QStringLiteral("cmd takes exactly one COMMAND (quote it)"));
    }

    CmdExecutor executor;
    // The poll count is 5000 / 20 + 1 = 251, with 20 ms between polls of IsConnected.
    if (!WaitConnected([&] { return executor.IsConnected(); }, kConnectWaitMs / kConnectPollMs + 1, kConnectPollMs)
             .connected) {
        // The settings are read here only to name the broker address and port in the message. The
        // exit code 255 is the same "no dongle" code that capture and pair use.
        AppSettings settings;
        cliErr(QStringLiteral("marlix-cli: no connection to the dongle's broker at %1:%2 within %3 ms")
                   .arg(settings.getServerIP(), settings.getServerMqttPort())
                   .arg(kConnectWaitMs));
        return kCliExitNoDongle;
    }
    QString out;
    // Cmd fills out with the reply and returns false when none came. The cast is exact because
    // timeout was limited to 1-65535.
    if (!executor.Cmd(rest.first(), out, static_cast<quint16>(timeout))) {
        cliErr(QStringLiteral("marlix-cli: no reply from the dongle within %1 ms").arg(timeout));
        return kCliExitFailure;
    }
    // The output as it came, with one line feed at the end.
    cliEvent({{"event", "output"}, {"text", out.toStdString()}},
             out.endsWith(QLatin1Char('\n')) ? out.chopped(1) : out);
    return 0;
}

int runPing(const QStringList& args)
{
    if (args.size() != 1) {
        return cliUsageError(QStringLiteral("ping takes exactly one ADDRESS"));
    }
    // The system's ping would look a name (or text it does not take for an address) up.
    if (!addresstext::IsIpAddress(args.first())) {
        return cliUsageError(
            QStringLiteral("ping takes an IPv4 or IPv6 address such as 127.0.0.1, not '%1'").arg(args.first()));
    }
    // The handler is connected before Ping starts the check. With loop as the context object, the
    // connection ends with the loop.
    NetworkManager network;
    bool online = false;
    QEventLoop loop;
    QObject::connect(&network, &NetworkManager::sigPingFinished, &loop, [&](QString, bool is_online) {
        online = is_online;
        loop.quit();
    });
    if (!network.Ping(args.first())) {
        cliErr(QStringLiteral("marlix-cli: could not start the check"));
        // This is the same value as kCliExitFailure: the check never ran.
        return 1;
    }
    loop.exec();
    cliEvent({{"event", "ping"}, {"address", args.first().toStdString()}, {"online", online}},
             online ? QStringLiteral("online") : QStringLiteral("offline"));
    cliResultField("online", online);
    // An offline address exits 1, a check that says no, while usage errors exit 2.
    return online ? kCliExitSuccess : kCliExitFailure;
}

const CliRegistrar cmdCommand(
    {QStringLiteral("cmd"), QStringLiteral("cmd [--timeout MS] COMMAND"),
     QStringLiteral("Run COMMAND in the shell of the dongle named in the settings and print its output "
                    "(waits up to 5 s for the connection; default reply time-out 5000 ms; exit 255 when "
                    "there is no connection, 1 on no reply)."),
     runCmd});
const CliRegistrar pingCommand({QStringLiteral("ping"), QStringLiteral("ping ADDRESS"),
                                QStringLiteral("Check whether ADDRESS, an IPv4 or IPv6 address (no host name), "
                                               "answers ping; prints online (exit 0) or offline (exit 1)."),
                                runPing});

}  // namespace
