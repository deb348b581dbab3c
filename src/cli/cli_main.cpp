// marlix-cli: the headless companion of Marlix. It shares the GUI's data
// directory and settings file, so scripted work sees what the GUI sees.
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

#include "application.h"
#include "cli_arguments.h"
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
    cliOut(QStringLiteral("  --help, -h      show this help; after a command, that command's usage"));
    cliOut(QStringLiteral("  --version       print the tool's version"));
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
    cliOut(QStringLiteral("A -- ends the options of a command: what follows it is taken as it is."));
    cliOut(QString());
    cliOut(QStringLiteral("Exit codes: 0 success, 1 failure, 2 wrong usage, 3 completed but not all of it"));
    cliOut(QStringLiteral("worked (capture), 254 FTP login refused (capture), 255 no dongle (capture, pair,"));
    cliOut(QStringLiteral("cmd, update, dongle-info). More in man marlix-cli."));
}

// Text cut into lines of at most width characters, at spaces.
QStringList wrapped(const QString& text, int width)
{
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty()) {
        lines << line;
    }
    return lines;
}

void printCommandHelp(const CliCommand& command)
{
    const QStringList forms = command.usage.split(QLatin1Char('\n'));
    for (int i = 0; i < forms.size(); ++i) {
        cliOut(QStringLiteral("%1 marlix-cli [OPTIONS] %2")
                   .arg(i == 0 ? QStringLiteral("Usage:") : QStringLiteral("      "), forms[i]));
    }
    cliOut(QString());
    // The summary is written for the overview's indented column.
    QStringList pieces;
    for (const QString& piece : command.summary.split(QLatin1Char('\n'))) {
        pieces << piece.trimmed();
    }
    for (const QString& line : wrapped(pieces.join(QLatin1Char(' ')), 76)) {
        cliOut(QStringLiteral("  ") + line);
    }
    cliOut(QString());
    cliOut(
        QStringLiteral("OPTIONS (--data-dir DIR, --verbose, --json) come before the command; see marlix-cli --help."));
}

// -h or --help among a command's arguments, before a "--".
bool asksForHelp(const QStringList& args)
{
    for (const QString& arg : args) {
        if (arg == QLatin1String("--")) {
            return false;
        }
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            return true;
        }
    }
    return false;
}

QString defaultDataDir()
{
    // The GUI's folder: its data location is taken while the application
    // name is still the executable's, "Marlix", and no organisation is set.
    // (On Windows the generic data location is Local, the GUI's Roaming.)
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// --json is looked for first, so even a wrong option before it is reported as JSON.
bool wantsJson(const QStringList& argv)
{
    const int argc = argv.size();
    for (int i = 1; i < argc; ++i) {
        const QString& arg = argv[i];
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

int run(const QStringList& argv, char* program)
{
    const int argc = argv.size();
    QString dataDir;
    bool verbose = false;
    int i = 1;
    for (; i < argc; ++i) {
        const QString& arg = argv[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            printHelp();
            return kCliExitSuccess;
        }
        if (arg == QLatin1String("--version")) {
            cliOut(QStringLiteral("marlix-cli %1").arg(QStringLiteral(MARLIX_VERSION)));
            return kCliExitSuccess;
        }
        if (arg == QLatin1String("--verbose") || arg == QLatin1String("-v")) {
            verbose = true;
        } else if (arg == QLatin1String("--json")) {
            // taken by wantsJson
        } else if (arg == QLatin1String("--data-dir")) {
            if (i + 1 >= argc) {
                return cliUsageError(QStringLiteral("--data-dir needs a directory"));
            }
            dataDir = argv[++i];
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
    const QString name = argv[i];
    const CliCommand* command = CliRegistry::find(name);
    if (command == nullptr) {
        return cliUsageError(QStringLiteral("unknown command '%1'").arg(name));
    }
    QStringList args;
    for (int k = i + 1; k < argc; ++k) {
        args << argv[k];
    }
    // Before anything is set up: asking for the usage touches no file and no dongle.
    if (asksForHelp(args)) {
        printCommandHelp(*command);
        return kCliExitSuccess;
    }
    args.removeOne(QStringLiteral("--"));

    if (verbose) {
        qputenv("FENNIC_SINKS", "console");
    }
    fennic::v3::Init("Marlix");
    cliRouteQtMessages();
    const std::unique_ptr<dongle::PrivateTempDir> runtimeDir = cliProvideRuntimeDir();

    // No window is ever shown. Only a command that looks at the screen attaches
    // to the display, so a DISPLAY this user cannot open (sudo without the X
    // authority) stops no other command.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && (!command->uses_display || qEnvironmentVariableIsEmpty("DISPLAY"))) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int appArgc = 1;
    char* appArgv[] = {program, nullptr};
    if (dataDir.isEmpty()) {
        QCoreApplication::setApplicationName(QStringLiteral("Marlix"));
        dataDir = defaultDataDir();
    }
    Application app(appArgc, appArgv, dataDir);
    AppSettings::checkConfig();
    // The settings command says it itself, as its error.
    const QString problem = app.configProblem();
    if (!problem.isEmpty() && command->name != QLatin1String("settings")) {
        cliNotice(QStringLiteral("marlix-cli: %1: the settings are neither read nor written").arg(problem));
    }
    return command->run(args);
}

}  // namespace

int main(int argc, char** argv)
{
    const QStringList args = cliArguments(argc, argv);
    cliSetJsonOutput(wantsJson(args));
    // The application is gone by now: the result is the last thing printed.
    return cliFinish(run(args, argv[0]));
}
