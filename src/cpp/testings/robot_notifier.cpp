/*
 * Posts the outcome of a test run to a chat-robot webhook. notifyResult builds a text notice with
 * host name, counts, reason and time. For a failure with image notices on, it follows with a
 * screenshot of the primary screen as base64 PNG plus its MD5. postToRobot sends each JSON body
 * synchronously: it runs a local event loop until the reply finishes or a 5 s timer aborts it,
 * then logs the answer. Reason maps a stop request or a null recorded reason to fixed texts.
 */
#include "cpp/testings/robot_notifier.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHostInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int kRobotTimeoutMs = 5000;
// Runs that end in their first or second repetition are never notified.
constexpr quint32 kFirstNotifiedCount = 3;

// The notices are the stress-test page's texts.
QString Text(const char* source)
{
    // Texts are looked up in the TolvTestings translation context, so translations must carry them
    // there.
    return QCoreApplication::translate("TolvTestings", source);
}

QString webhookBase()
{
    // The environment variable overrides the built-in base; when it is empty or unset, the
    // built-in one is used.
    const QString base = qEnvironmentVariable(RobotNotifier::kWebhookBaseEnv);
    return base.isEmpty() ? QString::fromLatin1(RobotNotifier::kWebhookBase) : base;
}

}  // namespace

RobotNotifier::RobotNotifier(Settings settings) : settings_(std::move(settings)) {}

QString RobotNotifier::Reason(const QString& recorded, bool stop_requested)
{
    if (stop_requested) {
        return Text("手动中止");
    }
    // Only a null reason counts as unrecorded; an empty but non-null one is passed on unchanged.
    return recorded.isNull() ? Text("未知") : recorded;
}

void RobotNotifier::notifyResult(bool success, const QString& reason, quint32 current_count, quint32 total_count)
{
    // Counts below 3 return before anything is built. With text_notice off, the image notice is
    // not sent either.
    if (current_count < kFirstNotifiedCount || !settings_.text_notice) {
        return;
    }
    const QString host = QHostInfo::localHostName();
    const QDateTime now = QDateTime::currentDateTime();
    // arg with two strings fills %1 and %2 in one pass, so a host name containing %3 is not
    // substituted again.
    const QString content = Text("结果: %1\n主机名: %2\n当前次数: %3\n总次数: %4\n原因: %5\n时间: %6")
                                .arg(success ? Text("用例执行成功!") : Text("用例执行失败!"), host)
                                .arg(current_count)
                                .arg(total_count)
                                .arg(reason, now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    postToRobot(QJsonObject{{QStringLiteral("msgtype"), QStringLiteral("text")},
                            {QStringLiteral("text"), QJsonObject{{QStringLiteral("content"), content}}}});
    // Never an image without the text before it.
    if (!success && settings_.image_notice) {
        sendImageNotice();
    }
}

void RobotNotifier::sendImageNotice()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the pixmap is null, saving fails and png stays empty, yet the image notice
    // is still posted.
    const QPixmap shot = screen != nullptr ? screen->grabWindow(0) : QPixmap();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    shot.save(&buffer, "PNG");
    // The MD5 is taken over the raw PNG bytes, not over the base64 text.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex());
    postToRobot(QJsonObject{
        {QStringLiteral("msgtype"), QStringLiteral("image")},
        {QStringLiteral("image"),
         QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(png.toBase64())}, {QStringLiteral("md5"), md5}}}});
}

void RobotNotifier::postToRobot(const QJsonObject& json)
{
    const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Indented);
    const QUrl url(webhookBase() + QStringLiteral("/cgi-bin/webhook/send?key=") + settings_.robot_key);
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json;charset=utf-8"));
    // manager and loop live on the stack, so the reply has to be finished or aborted before
    // returning; the loop below ensures that.
    QNetworkReply* reply = manager.post(request, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early.
    timer.setTimerType(Qt::PreciseTimer);
    bool timed_out = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        // Aborting makes the reply emit finished, which quits the loop.
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(kRobotTimeoutMs);
    // The reply may already be finished; exec would then wait for a signal that has already fired.
    if (!reply->isFinished()) {
        loop.exec();
    }
    timer.stop();
    if (timed_out) {
        qDebug() << "Request timeout";
    } else {
        // An answer that isn't JSON parses to a null document and logs as empty.
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
        qDebug().noquote() << "wechat response: " + QString::fromUtf8(answer.toJson(QJsonDocument::Indented));
    }
    reply->deleteLater();
}
