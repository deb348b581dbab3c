// Sub-commands of marlix-cli. Each command file registers itself with a
// static CliRegistrar, so adding a command touches no shared file.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "cli_output.h"

struct CliCommand {
    QString name;
    QString usage;    // e.g. "settings get KEY"; one line per form, '\n'-separated
    QString summary;  // one sentence for --help
    // Runs with the Application alive; returns the exit code.
    std::function<int(const QStringList& args)> run;
    // Looks at the screen (screenshots, window checks); the others never
    // attach to the display.
    bool uses_display = false;
};

class CliRegistry {
public:
    static std::vector<CliCommand>& commands();
    static const CliCommand* find(const QString& name);
};

struct CliRegistrar {
    explicit CliRegistrar(CliCommand command);
};

// Exit codes, the same for every command (the table of man marlix-cli).
constexpr int kCliExitSuccess = 0;
// The job failed (the command says how); also a check that says no (ping offline).
constexpr int kCliExitFailure = 1;
// Wrong usage: one line on stderr says why.
constexpr int kCliExitUsage = 2;
// The job completed, but not all of it worked (capture: failed or cut files).
constexpr int kCliExitIncomplete = 3;
// The dongle's FTP login was refused (capture, result -2).
constexpr int kCliExitLoginRefused = 254;
// No dongle: the dongle could not be reached (capture and pair: result -1).
constexpr int kCliExitNoDongle = 255;

// Exit code and one-line message for wrong usage.
int cliUsageError(const QString& message);
