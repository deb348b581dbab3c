/*
 * checkUpdate starts the thread. Its run() fetches the manifest with a network manager and event
 * loop of its own. onReplyFinished runs on that thread and checks size, error, JSON and version
 * before storing the link and emitting requireUpdate. link_ is written there and read by
 * startUpdate on the caller's thread, so link_mutex_ guards both. The destructor ends a waiting
 * loop through quitCheckUpdate and joins the thread.
 */
#include "cpp/update/tolv_update.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "cpp/about/about.h"
#include "cpp/app_settings.h"
#include "cpp/common/app_log.h"

namespace {

// The manifest is two short texts; a server that sends more is refused.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;

}  // namespace

TolvUpdate::TolvUpdate(QObject* parent) : QThread(parent)
{
    MLOGI("TolvUpdate create!");
}

TolvUpdate::~TolvUpdate()
{
    quitting_ = true;
    emit quitCheckUpdate();
    quit();
    // Joining keeps run() from touching link_ or the mutex after destruction.
    wait();
    MLOGI("TolvUpdate destory!");
}

void TolvUpdate::checkUpdate()
{
    MLOGI("Start check update...");
    // QThread::start does nothing while the thread is already running, so a second check during
    // one is not restarted.
    start();
}

void TolvUpdate::startUpdate()
{
    MLOGI("Start update...");
    QString link;
    {
        QMutexLocker lock(&link_mutex_);
        // The link is copied under the lock, and the browser is opened after the lock is released.
        link = link_;
    }
    QDesktopServices::openUrl(QUrl(link));
}

bool TolvUpdate::IsNewer(const QString& manifest, const QString& own)
{
    // Empty parts are kept, so "1..2" compares as 1, 0, 2.
    const QStringList a = manifest.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList b = own.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // Missing parts count as 0, so "1.2" against "1.2.0" is not newer, and "1.10" beats "1.9"
    // because parts compare as numbers.
    const int n = qMax(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        // toInt gives 0 for empty and non-numeric parts, as wanted.
        const int x = i < a.size() ? a[i].toInt(nullptr, 10) : 0;
        const int y = i < b.size() ? b[i].toInt(nullptr, 10) : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

void TolvUpdate::run()
{
    const QString path = AppSettings().getUpdateJsonPath();
    MLOGI("Filepath: {}", path.toStdString());

    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(path)));

    QEventLoop loop;
    bool too_large = false;
    // Emitted on another thread, the signal is queued to the loop's thread and ends the running
    // loop there.
    connect(this, &TolvUpdate::quitCheckUpdate, &loop, &QEventLoop::quit);
    // Stops reading as soon as the announced or received size passes the bound.
    connect(
        reply, &QNetworkReply::downloadProgress, reply,
        [reply, &too_large](qint64 received, qint64 total) {
            // total is -1 when the size is unknown, so then only the received count can pass the
            // bound.
            if (!too_large && (received > kMaxManifestBytes || total > kMaxManifestBytes)) {
                too_large = true;
                reply->abort();
            }
        },
        Qt::DirectConnection);
    connect(
        reply, &QNetworkReply::finished, reply,
        [this, reply, &loop, &too_large] { onReplyFinished(reply, &loop, too_large); }, Qt::DirectConnection);
    if (!quitting_) {
        loop.exec();
    }
    // Deleting the manager aborts and frees a reply that never finished.
    manager.reset();
}

void TolvUpdate::onReplyFinished(QNetworkReply* reply, QEventLoop* loop, bool too_large)
{
    // Reading one byte past the bound lets a longer body be caught even when no progress report
    // aborted it.
    const QByteArray body = too_large ? QByteArray() : reply->read(kMaxManifestBytes + 1);
    if (too_large || body.size() > kMaxManifestBytes) {
        MLOGE("manifest larger than {} bytes", kMaxManifestBytes);
    } else if (reply->error() != QNetworkReply::NoError) {
        MLOGI("Download failed: {}", reply->errorString().toStdString());
    } else {
        MLOGI("Download success");
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject()) {
            MLOGE("Invalid JSON format");
        } else {
            const QJsonObject obj = doc.object();
            if (!obj.contains(QStringLiteral("version")) || !obj.contains(QStringLiteral("link"))) {
                MLOGE("not find version or link");
            } else {
                const QString version = obj.value(QStringLiteral("version")).toString();
                const QString link = obj.value(QStringLiteral("link")).toString();
                // Only a newer version is stored and announced; an equal or older one leaves link_
                // as it was.
                if (IsNewer(version, QString::fromLatin1(About::kVersion))) {
                    {
                        QMutexLocker lock(&link_mutex_);
                        link_ = link;
                    }
                    emit requireUpdate(version);
                    MLOGE("version: {}, link: {}", version.toStdString(), link.toStdString());
                }
            }
        }
    }
    reply->deleteLater();
    // The loop ends after every outcome, so run() always returns after one reply.
    loop->quit();
}
