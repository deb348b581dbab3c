// The application object: owns the settings file and the process-wide MQTT
// library set-up, and knows the application data directory.
#pragma once

#include <QGuiApplication>
#include <QMutex>
#include <QString>

class Application : public QGuiApplication {
public:
    Application(int& argc, char** argv);
    // For headless tools that must share the GUI's data directory.
    Application(int& argc, char** argv, const QString& dataDir);
    ~Application() override;

    // Throws std::runtime_error("Application") when no application exists.
    static Application* instance();

    QString appDataPath() const;

    bool hasConfigValue(const QString& key);
    QString configValue(const QString& key);
    void setConfigValue(const QString& key, const QString& value);

private:
    void init(const QString& dataDir);
    QString configFile() const;

    QMutex config_mutex_;
    QString app_data_path_;
};
