/*
 * Sends Qt's messages into the fennic log under the name "Marlix", each at its matching level.
 * Critical, fatal and qt.qpa warnings are also printed as errors. Before a fatal abort, the log is
 * flushed. cliProvideRuntimeDir sets XDG_RUNTIME_DIR to a private directory only when the variable
 * is empty; the returned object owns that directory.
 */
#include "cli_qt_environment.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <cstring>
#include <string>

#include "cli_output.h"
#include "fennic/fennic.h"

namespace {

const char* baseName(const char* path)
{
    if (path == nullptr) {
        // A context without a file name is logged as coming from "qt".
        return "qt";
    }
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool mattersToUser(QtMsgType type, const char* category)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        return true;
    }
    // The six-character prefix match also catches subcategories such as "qt.qpa.xcb".
    return type == QtWarningMsg && category != nullptr && std::strncmp(category, "qt.qpa", 6) == 0;
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Named categories prefix the text, as in "qt.qpa.xcb: could not connect"; the "default"
    // category adds nothing.
    const bool categorised = context.category != nullptr && std::strcmp(context.category, "default") != 0;
    const QString line = categorised ? QStringLiteral("%1: %2").arg(QLatin1String(context.category), text) : text;
    const std::string message = line.toStdString();
    const char* file = baseName(context.file);
    const char* function = context.function != nullptr ? context.function : "qt";
    switch (type) {
        case QtDebugMsg: fennic::v3::Logd(file, context.line, function, "Marlix", message.c_str()); break;
        case QtInfoMsg: fennic::v3::Logi(file, context.line, function, "Marlix", message.c_str()); break;
        case QtWarningMsg: fennic::v3::Logw(file, context.line, function, "Marlix", message.c_str()); break;
        case QtCriticalMsg: fennic::v3::Loge(file, context.line, function, "Marlix", message.c_str()); break;
        case QtFatalMsg: fennic::v3::Logc(file, context.line, function, "Marlix", message.c_str()); break;
    }
    if (mattersToUser(type, context.category)) {
        cliErr(QStringLiteral("marlix-cli: %1").arg(line));
    }
    if (type == QtFatalMsg) {
        // Qt aborts next.
        fennic::v3::Flush();
    }
}

}  // namespace

void cliRouteQtMessages()
{
    qInstallMessageHandler(logQtMessage);
}

std::unique_ptr<dongle::PrivateTempDir> cliProvideRuntimeDir()
{
    // A set variable is left alone; the null result means there is nothing to keep.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return nullptr;
    }
    // Ours alone, mode 0700, as the runtime directory must be.
    std::unique_ptr<dongle::PrivateTempDir> dir = dongle::PrivateTempDir::Make("marlix-cli-run-");
    // If the directory cannot be made, the variable stays unset and Qt behaves as it would without
    // it.
    if (!dir) {
        return nullptr;
    }
    // encodeName converts the path to the local 8-bit form that the environment holds.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QString::fromStdString(dir->Path())));
    return dir;
}
