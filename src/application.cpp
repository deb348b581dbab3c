#include "application.h"

#include <QIcon>
#include <QSettings>
#include <QStandardPaths>

#include <stdexcept>

#include "cpp/common/app_log.h"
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

// Each operation opens and closes the file so every write is on disk before
// the call returns and no reader ever sees a cached value.
bool Application::hasConfigValue(const QString& key)
{
    QMutexLocker lock(&config_mutex_);
    QSettings settings(configFile(), QSettings::IniFormat);
    return !settings.value(key).isNull();
}

QString Application::configValue(const QString& key)
{
    QMutexLocker lock(&config_mutex_);
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(key).toString();
}

void Application::setConfigValue(const QString& key, const QString& value)
{
    QMutexLocker lock(&config_mutex_);
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}
