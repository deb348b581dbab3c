#include "application.h"

#include <QFileInfo>
#include <QIcon>
#include <QSettings>
#include <QStandardPaths>

#include <stdexcept>

#include "cpp/common/app_log.h"
#include "cpp/common/own_file.h"
#include "farrow/private_temp_dir.h"
#include "tarn_bus/tarn_bus.h"

Application::Application(int& argc, char** argv) : QGuiApplication(argc, argv)
{
    // Taken before the application name is set, so the folder is named after
    // the executable.
    init(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

Application::Application(int& argc, char** argv, const QString& dataDir) : QGuiApplication(argc, argv)
{
    init(dataDir);
}

void Application::init(const QString& dataDir)
{
    MLOGI("Application running!");
    setWindowIcon(QIcon(QStringLiteral(":/qml/icon/tolv.png")));
    app_data_path_ = dataDir;
    MLOGI("Appdata: {}", app_data_path_.toStdString());
    // Unpacked packages and runtime folders of Marlix processes that were killed.
    dongle::PrivateTempDir::RemoveStale();
    Mq::TarnBus::Init();
}

Application::~Application()
{
    Mq::TarnBus::Cleanup();
    MLOGI("Application exit!");
}

Application* Application::instance()
{
    auto* app = dynamic_cast<Application*>(QCoreApplication::instance());
    if (app == nullptr) {
        throw std::runtime_error("Application");
    }
    return app;
}

QString Application::appDataPath() const
{
    return app_data_path_;
}

QString Application::configFile() const
{
    return app_data_path_ + QStringLiteral("/config.ini");
}

// QSettings opens the file by name, and its atomic write follows a link to
// wherever it leads (replacing that file), while a pipe would hold every open
// of it. So the kind is looked at first, without following anything: the file
// itself and the lock file QSettings keeps beside it while it writes. The data
// folder may itself be a link to a folder the user chose.
QString Application::checkConfigFile()
{
    QString problem;
    const QFileInfo folder(app_data_path_);
    if (folder.exists() && !folder.isDir()) {
        problem = QStringLiteral("the data folder %1 is not a folder").arg(app_data_path_);
    } else {
        for (const QString& file : {configFile(), configFile() + QStringLiteral(".lock")}) {
            int error = 0;
            const ownfile::Kind kind = ownfile::KindOf(file.toStdString(), &error);
            if (kind == ownfile::Kind::Missing || kind == ownfile::Kind::Regular) {
                continue;
            }
            problem =
                kind == ownfile::Kind::Unknown
                    ? QStringLiteral("cannot look at %1: %2")
                          .arg(file, QString::fromStdString(ownfile::ErrorText(error)))
                    : QStringLiteral("%1 is %2, not a regular file").arg(file, QLatin1String(ownfile::KindText(kind)));
            break;
        }
    }
    if (problem != logged_problem_) {
        if (!problem.isEmpty()) {
            MLOGE("settings are neither read nor written: {}", problem.toStdString());
        }
        logged_problem_ = problem;
    }
    return problem;
}

QString Application::configProblem()
{
    QMutexLocker lock(&config_mutex_);
    return checkConfigFile();
}

QString Application::writeFailure() const
{
    const QFileInfo folder(app_data_path_);
    if (!folder.exists()) {
        return QStringLiteral("the data folder %1 cannot be made").arg(app_data_path_);
    }
    // isWritable asks the system, so a read-only file system counts even for root.
    if (!folder.isWritable()) {
        return QStringLiteral("the data folder %1 is not writable").arg(app_data_path_);
    }
    const QFileInfo file(configFile());
    if (file.exists() && !file.isWritable()) {
        return QStringLiteral("%1 is read-only").arg(configFile());
    }
    return QStringLiteral("%1 could not be written").arg(configFile());
}

// Each operation opens and closes the file so every write is on disk before
// the call returns and no reader ever sees a cached value.
bool Application::hasConfigValue(const QString& key)
{
    QMutexLocker lock(&config_mutex_);
    if (!checkConfigFile().isEmpty()) {
        return false;
    }
    QSettings settings(configFile(), QSettings::IniFormat);
    return !settings.value(key).isNull();
}

QString Application::configValue(const QString& key)
{
    QMutexLocker lock(&config_mutex_);
    if (!checkConfigFile().isEmpty()) {
        return QString();
    }
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(key).toString();
}

void Application::setConfigValue(const QString& key, const QString& value)
{
    QString error;
    if (!writeConfigValue(key, value, &error)) {
        MLOGE("{} not stored: {}", key.toStdString(), error.toStdString());
    }
}

bool Application::writeConfigValue(const QString& key, const QString& value, QString* error)
{
    QMutexLocker lock(&config_mutex_);
    QString problem = checkConfigFile();
    if (problem.isEmpty()) {
        QSettings settings(configFile(), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            problem = writeFailure();
        }
    }
    // Only what reads back counts as written.
    if (problem.isEmpty() && QSettings(configFile(), QSettings::IniFormat).value(key).toString() != value) {
        problem = QStringLiteral("%1 did not keep the value").arg(configFile());
    }
    if (error != nullptr) {
        *error = problem;
    }
    return problem.isEmpty();
}
