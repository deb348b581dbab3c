// Looks for a newer published version of the tool: downloads the update
// manifest {"version", "link"} (at most 1 MiB) on its own thread and announces
// a newer version; startUpdate() opens the announced link in the browser.
#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class QNetworkReply;
class QEventLoop;

class TolvUpdate : public QThread {
    Q_OBJECT
public:
    explicit TolvUpdate(QObject* parent = nullptr);
    ~TolvUpdate() override;

    Q_INVOKABLE void checkUpdate();
    Q_INVOKABLE void startUpdate();

    // True when `manifest` is a later dotted version than `own`.
    static bool IsNewer(const QString& manifest, const QString& own);

signals:
    void requireUpdate(QString version);
    void quitCheckUpdate();

protected:
    void run() override;

private:
    // too_large: the reply was cut off for passing the manifest's size bound.
    void onReplyFinished(QNetworkReply* reply, QEventLoop* loop, bool too_large);

    QMutex link_mutex_;
    QString link_;
    // Set before quitCheckUpdate is emitted, so a check that has not yet
    // begun waiting does not miss it.
    std::atomic<bool> quitting_{false};
};
