// Version and contact texts for the about page.
#pragma once

#include <QObject>
#include <QString>

class About : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ getVersion CONSTANT)
    Q_PROPERTY(QString commit READ getCommit CONSTANT)
    Q_PROPERTY(QString author READ getAuthor CONSTANT)
    Q_PROPERTY(QString phone READ getTelephone CONSTANT)
    Q_PROPERTY(QString email READ getEmail CONSTANT)
    Q_PROPERTY(QString devices READ getSupportedDevices CONSTANT)
public:
    // The tool's own version; the update check compares against it.
    static const char* const kVersion;

    explicit About(QObject* parent = nullptr);
    ~About() override;

    Q_INVOKABLE QString getVersion() const;
    Q_INVOKABLE QString getCommit() const;
    Q_INVOKABLE QString getAuthor() const;
    Q_INVOKABLE QString getTelephone() const;
    Q_INVOKABLE QString getEmail() const;
    Q_INVOKABLE QString getSupportedDevices() const;
};
