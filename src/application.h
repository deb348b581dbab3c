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

    // config.ini is read and written only as a regular file in the data directory: while
    // it is anything else (a link, a folder, a pipe) keys read as missing and nothing is
    // written.
    bool hasConfigValue(const QString& key);
    QString configValue(const QString& key);
    // Logs when nothing was written; writeConfigValue tells the caller why.
    void setConfigValue(const QString& key, const QString& value);
    bool writeConfigValue(const QString& key, const QString& value, QString* error);
    // Why config.ini cannot be used as it is now; "" when it can (also when it does not
    // exist yet).
    QString configProblem();

private:
    void init(const QString& dataDir);
    QString configFile() const;
    // configProblem under the settings lock; logs each new problem once.
    QString checkConfigFile();
    // Why a write that QSettings reported as failed did not happen, as well as can be told.
    QString writeFailure() const;

    QMutex config_mutex_;
    QString app_data_path_;
    QString logged_problem_;
};
