// Lets QML pages write log lines through the program's logger, tagged with
// the page name.
#pragma once

#include <QObject>
#include <QString>

class QmlLogger : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tag READ tag WRITE setTag NOTIFY tagChanged)
public:
    // Our own numbering for QML; not the logger's level values.
    enum Level { Debug = 0, Info = 1, Warning = 2, Error = 3, Trace = 4 };
    Q_ENUM(Level)

    explicit QmlLogger(QObject* parent = nullptr);
    ~QmlLogger() override;

    QString tag() const;
    void setTag(const QString& tag);

    Q_INVOKABLE void log(uint iLogLevel, QString iDataToLog);

signals:
    void tagChanged();

private:
    QString tag_;
};
