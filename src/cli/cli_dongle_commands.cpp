// dongle-info and update: one dongle reached directly through a link (--socket, ...),
// without the USB monitor of the firmware page.
#include "cli_command.h"
#include "cli_dongle_link.h"

namespace {

// Opens the session or prints the page's error line.
std::shared_ptr<dongle::ISession> Open(const CliDongleArgs& args)
{
    // open tries for up to wait_ms to reach the target. On failure it returns null and fills
    // error, which is printed as the firmware page's error line; callers then exit 1.
    dongle::Error error;
    auto session = args.link->open(args.target, args.wait_ms, &error);
    if (!session) {
        cliPrintDongleError(error);
    }
    return session;
}

int runDongleInfo(const QStringList& argv)
{
    CliDongleArgs args;
    QString error;
    if (!cliParseDongleArgs(argv, &args, &error)) {
        return cliUsageError(error);
    }
    // The link option and --wait are consumed by the parser, so anything left over is a usage
    // error.
    if (!args.rest.isEmpty()) {
        return cliUsageError(QStringLiteral("dongle-info takes no argument after the dongle"));
    }
    const auto session = Open(args);
    if (!session) {
        return 1;
    }
    const QString version = QString::fromStdString(session->GetDongleVersion());
    const QString mac = QString::fromStdString(session->GetDongleMacAddr());
    cliOut(QStringLiteral("version: %1").arg(version));
    cliOut(QStringLiteral("mac: %1").arg(mac));
    // Both lines are printed even when a value is empty. The exit code is 1 if either one is
    // unknown.
    return version.isEmpty() || mac.isEmpty() ? 1 : 0;
}

int runUpdate(const QStringList& argv)
{
    CliDongleArgs args;
    QString error;
    QString package;
    // Both parsers run before the dongle is opened, so a bad PACKAGE argument fails at once as a
    // usage error instead of after up to wait_ms of trying.
    if (!cliParseDongleArgs(argv, &args, &error) || !cliParseUpdatePackage(args.rest, &package, &error)) {
        return cliUsageError(error);
    }
    const auto session = Open(args);
    if (!session) {
        return 1;
    }
    // The label is the link's own name for the target. It appears in the Ready line and is passed
    // to the package preparation.
    return cliRunUpdate(*session, args.link->label(args.target), package);
}

const CliRegistrar dongleInfoCommand(
    {QStringLiteral("dongle-info"), QStringLiteral("dongle-info --socket HOST[:PORT] [--wait MS]"),
     QStringLiteral("Print the version and MAC address of one dongle reached directly: --socket is its\n"
                    "      package server (port 20001 when left out). Exit code 0 when both are known, 1\n"
                    "      otherwise."),
     runDongleInfo});
const CliRegistrar updateCommand(
    {QStringLiteral("update"), QStringLiteral("update --socket HOST[:PORT] [--wait MS] PACKAGE"),
     QStringLiteral("Update one dongle reached directly from PACKAGE (its \"sign\" beside it), as the firmware\n"
                    "      page does: the package is checked and unpacked into a private folder, the script\n"
                    "      runs, each step prints the page's line. --wait: how long to try to reach the\n"
                    "      dongle (default 45000 ms). Exit code 0 when done, 1 on any failure."),
     runUpdate});

}  // namespace
