// marlix-cli: the headless companion of Marlix. It shares the GUI's data
// directory and settings file, so scripted work sees what the GUI sees.
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

#include "application.h"
#include "cli_command.h"
#include "cli_qt_environment.h"
#include "cpp/app_settings.h"
#include "fennic/fennic.h"

namespace {

void printHelp()
{
    cliOut(QStringLiteral("Usage: marlix-cli [--data-dir DIR] [--verbose] [--json] COMMAND [ARGS...]"));
    cliOut(QString());
    cliOut(QStringLiteral("Options:"));
    cliOut(QStringLiteral("  --data-dir DIR  use DIR as the application data directory (config.ini, captures)"));
    cliOut(
        QStringLiteral("                  instead of the GUI's own: $XDG_DATA_HOME/Marlix or ~/.local/share/Marlix"));
    cliOut(QStringLiteral("  --verbose, -v   write the log to the standard error stream instead of the log file"));
    cliOut(QStringLiteral("  --json          print JSON objects, one a line, on stdout instead of text (what text"));
    cliOut(QStringLiteral("                  mode puts on stderr too); the last is {\"event\":\"result\",\"code\":N}"));
    cliOut(QStringLiteral("  --help, -h      show this help"));
    cliOut(QString());
    cliOut(QStringLiteral("Commands:"));
    std::vector<CliCommand> sorted = CliRegistry::commands();
    std::sort(sorted.begin(), sorted.end(), [](const CliCommand& a, const CliCommand& b) { return a.name < b.name; });
    for (const CliCommand& c : sorted) {
        const QStringList forms = c.usage.split(QLatin1Char('\n'));
        for (const QString& form : forms) {
            cliOut(QStringLiteral("  %1").arg(form));
        }
        cliOut(QStringLiteral("      %1").arg(c.summary));
    }
    cliOut(QString());
    cliOut(QStringLiteral("Exit codes: 0 success, 1 failure, 2 wrong usage; some commands pass on the"));
    cliOut(QStringLiteral("result code of the job they run (see each command). More in man marlix-cli."));
}

QString defaultDataDir()
{
    // The GUI's folder: its data location is taken while the application
    // name is still the executable's, "Marlix".
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Marlix");
}

// --json is looked for first, so even a wrong option before it is reported as JSON.
bool wantsJson(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--json")) {
            return true;
        }
        if (arg == QLatin1String("--data-dir")) {
            ++i;
        } else if (!arg.startsWith(QLatin1Char('-'))) {
            return false;  // the command: what follows is its own
        }
    }
    return false;
}

int run(int argc, char** argv)
{
    QString dataDir;
    bool verbose = false;
    int i = 1;
    for (; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            printHelp();
            return 0;
        }
        if (arg == QLatin1String("--verbose") || arg == QLatin1String("-v")) {
            verbose = true;
        } else if (arg == QLatin1String("--json")) {
            // taken by wantsJson
        } else if (arg == QLatin1String("--data-dir")) {
            if (i + 1 >= argc) {
                return cliUsageError(QStringLiteral("--data-dir needs a directory"));
            }
            dataDir = QString::fromLocal8Bit(argv[++i]);
        } else if (arg.startsWith(QLatin1String("--data-dir="))) {
            dataDir = arg.mid(11);
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return cliUsageError(QStringLiteral("unknown option %1").arg(arg));
        } else {
            break;
        }
    }
    if (i >= argc) {
        return cliUsageError(QStringLiteral("no command given"));
    }
    const QString name = QString::fromLocal8Bit(argv[i]);
    const CliCommand* command = CliRegistry::find(name);
    if (command == nullptr) {
        return cliUsageError(QStringLiteral("unknown command '%1'").arg(name));
    }
    QStringList args;
    for (int k = i + 1; k < argc; ++k) {
        args << QString::fromLocal8Bit(argv[k]);
    }

    if (verbose) {
        setenv("FENNIC_SINKS", "console", 1);
    }
    fennic::v3::Init("Marlix");
    cliRouteQtMessages();
    const std::unique_ptr<QTemporaryDir> runtimeDir = cliProvideRuntimeDir();

    // No window is ever shown. Only a command that looks at the screen attaches
    // to the display, so a DISPLAY this user cannot open (sudo without the X
    // authority) stops no other command.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && (!command->uses_display || qEnvironmentVariableIsEmpty("DISPLAY"))) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int appArgc = 1;
    char* appArgv[] = {argv[0], nullptr};
    if (dataDir.isEmpty()) {
        QCoreApplication::setApplicationName(QStringLiteral("Marlix"));
        dataDir = defaultDataDir();
    }
    Application app(appArgc, appArgv, dataDir);
    AppSettings::checkConfig();
    return command->run(args);
}

}  // namespace

int main(int argc, char** argv)
{
    cliSetJsonOutput(wantsJson(argc, argv));
    // The application is gone by now: the result is the last thing printed.
    return cliFinish(run(argc, argv));
}
