// QML-facing access to the settings file. Holds no data: every call goes to
// the running Application, so a write is seen at once by every reader.
#pragma once

#include <QObject>
#include <QString>

class AppSettings : public QObject {
    Q_OBJECT
public:
    explicit AppSettings(QObject* parent = nullptr);
    ~AppSettings() override;

    // Fills in every missing key with its default; present keys keep their value. False
    // (logged) when a missing key could not be written: the rest are not tried.
    static bool checkConfig();

    Q_INVOKABLE QString getPairSSID();
    Q_INVOKABLE QString getPairPassword();
    Q_INVOKABLE QString getPairHostIP();
    Q_INVOKABLE QString getPairHidMode();
    Q_INVOKABLE QString getPairBYOMSupport();
    Q_INVOKABLE QString getPairBYOM1080P();
    Q_INVOKABLE QString getPairSSID2();
    Q_INVOKABLE QString getPairPassword2();
    Q_INVOKABLE QString getPairHostIP2();
    Q_INVOKABLE QString getPairHidMode2();
    Q_INVOKABLE QString getPairBYOMSupport2();
    Q_INVOKABLE QString getPairBYOM1080P2();
    Q_INVOKABLE QString getServerIP();
    Q_INVOKABLE QString getServerMqttPort();
    Q_INVOKABLE QString getUpdateJsonPath();

    Q_INVOKABLE void setPairSSID(QString ssid);
    Q_INVOKABLE void setPairPassword(QString password);
    Q_INVOKABLE void setPairHostIP(QString address);
    Q_INVOKABLE void setPairHidMode(QString hid_mode);
    Q_INVOKABLE void setPairBYOMSupport(QString byom_support);
    Q_INVOKABLE void setPairBYOM1080P(QString byom_1080p);
    Q_INVOKABLE void setPairSSID2(QString ssid);
    Q_INVOKABLE void setPairPassword2(QString password);
    Q_INVOKABLE void setPairHostIP2(QString address);
    Q_INVOKABLE void setPairHidMode2(QString hid_mode);
    Q_INVOKABLE void setPairBYOMSupport2(QString byom_support);
    Q_INVOKABLE void setPairBYOM1080P2(QString byom_1080p);
    Q_INVOKABLE void setServerIP(QString ip);
    Q_INVOKABLE void setServerMqttPort(QString port);
    Q_INVOKABLE void setUpdateJsonPath(QString path);

    struct Default {
        const char* key;
        const char* value;
    };
    // Every key with its default, in the order checkConfig visits them.
    static const Default kDefaults[15];
};
