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

// Exit code and one-line message for wrong usage.
int cliUsageError(const QString& message);
