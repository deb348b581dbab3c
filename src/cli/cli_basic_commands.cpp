// encrypt, decrypt, settings, version.
#include "application.h"
#include "cli_command.h"
#include "cpp/settings_keys.h"
#include "cpp/tools/data_conversion.h"

namespace {

// The command takes exactly one argument, so a TEXT with spaces must be quoted as one shell word.
// Whatever encrypto returns is printed, and the exit code is 0 once the argument count is right.
int runEncrypt(const QStringList& args)
{
    if (args.size() != 1) {
        return cliUsageError(QStringLiteral("encrypt takes exactly one TEXT"));
    }
    DataConversion codec;
    cliOut(codec.encrypto(args.first()));
    return 0;
}

// This mirrors runEncrypt. Whatever decrypto returns for the argument is printed unchanged, and
// the exit code is 0 once exactly one argument is given.
int runDecrypt(const QStringList& args)
{
    if (args.size() != 1) {
        return cliUsageError(QStringLiteral("decrypt takes exactly one TEXT"));
    }
    DataConversion codec;
    cliOut(codec.decrypto(args.first()));
    return 0;
}

// The file's problem as the command's error; true when there is one.
bool settingsUnusable(Application* app)
{
    // configProblem is also empty when config.ini does not exist yet, so a missing file does not
    // stop list or get here.
    const QString problem = app->configProblem();
    if (problem.isEmpty()) {
        return false;
    }
    cliErr(QStringLiteral("marlix-cli: %1: the settings are neither read nor written").arg(problem));
    return true;
}

int runSettings(const QStringList& args)
{
    Application* app = Application::instance();
    const QString verb = args.value(0);
    // The file is checked before anything is printed, so an unusable config.ini yields only the
    // error line and never a partial KEY=VALUE listing. Keys come out in the order
    // SettingsKeys::All gives them.
    if (verb == QLatin1String("list") && args.size() == 1) {
        if (settingsUnusable(app)) {
            return kCliExitFailure;
        }
        for (const SettingsKeys::Key& k : SettingsKeys::All()) {
            const QString key = QString::fromUtf8(k.name);
            cliOut(QStringLiteral("%1=%2").arg(key, app->configValue(key)));
        }
        return kCliExitSuccess;
    }
    if (verb == QLatin1String("get") && args.size() == 2) {
        // The key name is checked before the file, so a mistyped key is a usage error (exit 2)
        // even while config.ini is unusable.
        if (!SettingsKeys::IsKnown(args[1])) {
            return cliUsageError(QStringLiteral("unknown settings key '%1'").arg(args[1]));
        }
        if (settingsUnusable(app)) {
            return kCliExitFailure;
        }
        cliOut(app->configValue(args[1]));
        return kCliExitSuccess;
    }
    if (verb == QLatin1String("set") && args.size() == 3) {
        if (!SettingsKeys::IsKnown(args[1])) {
            return cliUsageError(QStringLiteral("unknown settings key '%1'").arg(args[1]));
        }
        // The key and its value are both checked before the file is touched. Problem returns ""
        // for an acceptable value, and its text is the usage line otherwise.
        const QString problem = SettingsKeys::Problem(args[1], args[2]);
        if (!problem.isEmpty()) {
            return cliUsageError(problem);
        }
        QString error;
        // set does not call settingsUnusable: writeConfigValue writes nothing while config.ini is
        // unusable and returns the reason in error, which becomes "KEY not changed: reason".
        if (!app->writeConfigValue(args[1], args[2], &error)) {
            cliErr(QStringLiteral("marlix-cli: %1 not changed: %2").arg(args[1], error));
            return kCliExitFailure;
        }
        return kCliExitSuccess;
    }
    // Any other verb, or a known verb with the wrong count, lands here, for example "settings get"
    // with no KEY.
    return cliUsageError(QStringLiteral("settings takes list, get KEY or set KEY VALUE"));
}

int runVersion(const QStringList& args)
{
    if (!args.isEmpty()) {
        return cliUsageError(QStringLiteral("version takes no arguments"));
    }
    // MARLIX_VERSION must expand to a string literal, because QStringLiteral only takes literals.
    cliOut(QStringLiteral("marlix-cli %1").arg(QStringLiteral(MARLIX_VERSION)));
    return 0;
}

// Each CliRegistrar is a namespace-scope object whose constructor runs during static
// initialization and registers the command. No shared list names these commands.
const CliRegistrar encryptCommand({QStringLiteral("encrypt"), QStringLiteral("encrypt TEXT"),
                                   QStringLiteral("Encipher TEXT as the message conversion tool does; prints Base64."),
                                   runEncrypt});
const CliRegistrar decryptCommand({QStringLiteral("decrypt"), QStringLiteral("decrypt TEXT"),
                                   QStringLiteral("Decipher Base64 TEXT as the message conversion tool does."),
                                   runDecrypt});
const CliRegistrar settingsCommand(
    {QStringLiteral("settings"), QStringLiteral("settings list\nsettings get KEY\nsettings set KEY VALUE"),
     QStringLiteral("Show or change config.ini (keys such as server/ip_addr; missing keys get their defaults,\n"
                    "      except update/max_parallel). set checks the value: an IPv4 address or host name for\n"
                    "      server/ip_addr and pair/host_ip*, a port 1-65535, 0 or 1 for the flags, 1-64 for\n"
                    "      update/max_parallel. Exit 1 with the reason when config.ini cannot be read or\n"
                    "      written (it must be a regular file, not a link)."),
     runSettings});
const CliRegistrar versionCommand({QStringLiteral("version"), QStringLiteral("version"),
                                   QStringLiteral("Print the tool's version."), runVersion});

}  // namespace
