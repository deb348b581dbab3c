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

TolvUpdate::TolvUpdate(QObject* parent) : QThread(parent)
{
    MLOGI("TolvUpdate create!");
}

TolvUpdate::~TolvUpdate()
{
    quitting_ = true;
    emit quitCheckUpdate();
    quit();
    wait();
    MLOGI("TolvUpdate destory!");
}

void TolvUpdate::checkUpdate()
{
    MLOGI("Start check update...");
    start();
}

void TolvUpdate::startUpdate()
{
    MLOGI("Start update...");
    QString link;
    {
        QMutexLocker lock(&link_mutex_);
        link = link_;
    }
    QDesktopServices::openUrl(QUrl(link));
}

bool TolvUpdate::IsNewer(const QString& manifest, const QString& own)
{
    const QStringList a = manifest.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList b = own.split(QLatin1Char('.'), Qt::KeepEmptyParts);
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
    connect(this, &TolvUpdate::quitCheckUpdate, &loop, &QEventLoop::quit);
    connect(
        reply, &QNetworkReply::finished, reply, [this, reply, &loop] { onReplyFinished(reply, &loop); },
        Qt::DirectConnection);
    if (!quitting_) {
        loop.exec();
    }
    // Deleting the manager aborts and frees a reply that never finished.
    manager.reset();
}

void TolvUpdate::onReplyFinished(QNetworkReply* reply, QEventLoop* loop)
{
    if (reply->error() != QNetworkReply::NoError) {
        MLOGI("Download failed: {}", reply->errorString().toStdString());
    } else {
        MLOGI("Download success");
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        if (!doc.isObject()) {
            MLOGE("Invalid JSON format");
        } else {
            const QJsonObject obj = doc.object();
            if (!obj.contains(QStringLiteral("version")) || !obj.contains(QStringLiteral("link"))) {
                MLOGE("not find version or link");
            } else {
                const QString version = obj.value(QStringLiteral("version")).toString();
                const QString link = obj.value(QStringLiteral("link")).toString();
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
    loop->quit();
}
