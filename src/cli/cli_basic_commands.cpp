// encrypt, decrypt, settings, version.
#include "application.h"
#include "cli_command.h"
#include "cpp/app_settings.h"
#include "cpp/tools/data_conversion.h"

namespace {

bool isKnownKey(const QString& key)
{
    for (const AppSettings::Default& d : AppSettings::kDefaults) {
        if (key == QLatin1String(d.key)) {
            return true;
        }
    }
    return false;
}

int runEncrypt(const QStringList& args)
{
    if (args.size() != 1) {
        return cliUsageError(QStringLiteral("encrypt takes exactly one TEXT"));
    }
    DataConversion codec;
    cliOut(codec.encrypto(args.first()));
    return 0;
}

int runDecrypt(const QStringList& args)
{
    if (args.size() != 1) {
        return cliUsageError(QStringLiteral("decrypt takes exactly one TEXT"));
    }
    DataConversion codec;
    cliOut(codec.decrypto(args.first()));
    return 0;
}

int runSettings(const QStringList& args)
{
    Application* app = Application::instance();
    const QString verb = args.value(0);
    if (verb == QLatin1String("list") && args.size() == 1) {
        for (const AppSettings::Default& d : AppSettings::kDefaults) {
            const QString key = QString::fromUtf8(d.key);
            cliOut(QStringLiteral("%1=%2").arg(key, app->configValue(key)));
        }
        return 0;
    }
    if (verb == QLatin1String("get") && args.size() == 2) {
        if (!isKnownKey(args[1])) {
            return cliUsageError(QStringLiteral("unknown settings key '%1'").arg(args[1]));
        }
        cliOut(app->configValue(args[1]));
        return 0;
    }
    if (verb == QLatin1String("set") && args.size() == 3) {
        if (!isKnownKey(args[1])) {
            return cliUsageError(QStringLiteral("unknown settings key '%1'").arg(args[1]));
        }
        app->setConfigValue(args[1], args[2]);
        return 0;
    }
    return cliUsageError(QStringLiteral("settings takes list, get KEY or set KEY VALUE"));
}

int runVersion(const QStringList& args)
{
    if (!args.isEmpty()) {
        return cliUsageError(QStringLiteral("version takes no arguments"));
    }
    cliOut(QStringLiteral("marlix-cli %1").arg(QStringLiteral(MARLIX_VERSION)));
    return 0;
}

const CliRegistrar encryptCommand({QStringLiteral("encrypt"), QStringLiteral("encrypt TEXT"),
                                   QStringLiteral("Encipher TEXT as the message conversion tool does; prints Base64."),
                                   runEncrypt});
const CliRegistrar decryptCommand({QStringLiteral("decrypt"), QStringLiteral("decrypt TEXT"),
                                   QStringLiteral("Decipher Base64 TEXT as the message conversion tool does."),
                                   runDecrypt});
const CliRegistrar settingsCommand(
    {QStringLiteral("settings"), QStringLiteral("settings list\nsettings get KEY\nsettings set KEY VALUE"),
     QStringLiteral("Show or change config.ini (keys such as server/ip_addr; missing keys get their defaults)."),
     runSettings});
const CliRegistrar versionCommand({QStringLiteral("version"), QStringLiteral("version"),
                                   QStringLiteral("Print the tool's version."), runVersion});

}  // namespace
