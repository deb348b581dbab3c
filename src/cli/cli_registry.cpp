/*
 * Commands are appended to one function-local static list by CliRegistrar objects during static
 * initialisation; find returns the first match by name.
 */
#include "cli_command.h"

std::vector<CliCommand>& CliRegistry::commands()
{
    static std::vector<CliCommand> all;
    return all;
}

const CliCommand* CliRegistry::find(const QString& name)
{
    for (const CliCommand& c : commands()) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

CliRegistrar::CliRegistrar(CliCommand command)
{
    CliRegistry::commands().push_back(std::move(command));
}

int cliUsageError(const QString& message)
{
    cliErr(QStringLiteral("marlix-cli: %1 (see marlix-cli --help)").arg(message));
    return kCliExitUsage;
}
