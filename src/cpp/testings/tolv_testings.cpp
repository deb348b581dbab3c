#include "cpp/testings/tolv_testings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHostInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QXmlStreamReader>

#include "application.h"
#include "cpp/common/app_log.h"
#include "cpp/testings/action/tolv_action.h"
#include "cpp/testings/action/tolv_connect_action.h"
#include "cpp/testings/action/tolv_msg_action.h"
#include "cpp/testings/action/tolv_other_action.h"
#include "cpp/testings/action/tolv_switch_action.h"
#include "cpp/testings/usecase_path.h"

namespace {

constexpr int kRobotTimeoutMs = 5000;
// Runs that end in their first or second repetition are never notified.
constexpr quint32 kFirstNotifiedCount = 3;

template <typename T, typename... Args>
std::function<QSharedPointer<TolvAction>()> factory(Args... args)
{
    return [=] { return QSharedPointer<TolvAction>(new T(args...)); };
}

QString webhookBase()
{
    const QString base = qEnvironmentVariable(TolvTestings::kWebhookBaseEnv);
    return base.isEmpty() ? QString::fromLatin1(TolvTestings::kWebhookBase) : base;
}

}  // namespace

TolvTestings::TolvTestings(QObject* parent) : QThread(parent)
{
    MLOGI("TolvTestings create!");
    registry_.emplace(QStringLiteral("switch2iface1"), factory<TolvSwitchAction>(quint8(1)));
    registry_.emplace(QStringLiteral("switch2iface2"), factory<TolvSwitchAction>(quint8(2)));
    registry_.emplace(QStringLiteral("sleep1s"), factory<TolvSleepAction>(1));
    registry_.emplace(QStringLiteral("sleep2s"), factory<TolvSleepAction>(2));
    registry_.emplace(QStringLiteral("sleep5s"), factory<TolvSleepAction>(5));
    registry_.emplace(QStringLiteral("sleep10s"), factory<TolvSleepAction>(10));
    registry_.emplace(QStringLiteral("check_cd_driver"), factory<TolvSimpleAction>(TolvSimpleAction::CdDriver));
    registry_.emplace(QStringLiteral("check_byom_camera"), factory<TolvSimpleAction>(TolvSimpleAction::ByomCamera));
    registry_.emplace(QStringLiteral("check_byom_microphone"),
                      factory<TolvSimpleAction>(TolvSimpleAction::ByomMicrophone));
    registry_.emplace(QStringLiteral("check_pc_app"), factory<TolvSimpleAction>(TolvSimpleAction::PcAPP));
    registry_.emplace(QStringLiteral("check_usb_network"), factory<TolvPingAction>());
    registry_.emplace(QStringLiteral("check_share_status_wait_ready"),
                      factory<TolvConnectAction>(QStringLiteral("wait_ready")));
    registry_.emplace(QStringLiteral("check_share_status_ready2share"),
                      factory<TolvConnectAction>(QStringLiteral("ready2share")));
    registry_.emplace(QStringLiteral("check_share_status_sharing"),
                      factory<TolvConnectAction>(QStringLiteral("sharing")));
    registry_.emplace(QStringLiteral("key_short_press"), factory<TolvMessageAction>(QStringLiteral("key_short_press")));
    registry_.emplace(QStringLiteral("key_long_press"), factory<TolvMessageAction>(QStringLiteral("key_long_press")));
}

TolvTestings::~TolvTestings()
{
    MLOGI("destory");
    if (running_) {
        stop_requested_ = true;
        emit sigProcessUpdated(tr("正在停止，请稍候..."));
    } else {
        MLOGW("not start");
    }
    // No quit(): it would end the event loops of the notices still to come,
    // which then neither wait for the answer nor for their time limit.
    // The fixture driver lives on this thread and the runner may be blocked
    // in a call that it must serve (opening or closing the port): keep
    // delivering those calls while waiting, or both threads wait forever.
    while (!wait(20)) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    MLOGI("TolvTestings destory!");
}

QString TolvTestings::getDir()
{
    const QString dir = Application::instance()->appDataPath() + QStringLiteral("/usecases");
    QDir().mkpath(dir);
    return dir;
}

QStringList TolvTestings::ParseXml(const QString& path)
{
    MLOGI("input usecase path: {}", path.toStdString());
    if (path.size() < 9) {
        emit sigProcessUpdated(tr("用例文件路径长度错误"));
        return {};
    }
    const QString file_path = UseCaseFilePath(path);
    MLOGI("output usecase path: {}", file_path.toStdString());
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        MLOGI("Failed to open the file");
        emit sigProcessUpdated(tr("打开用例文件失败"));
        return {};
    }
    QStringList names;
    QXmlStreamReader reader(&file);
    // Flat reading: nesting and unknown elements do not matter; the text is
    // that of the token right after the start tag.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QString element = reader.name().toString();
        if (element != QLatin1String("counts") && element != QLatin1String("robot_id")
            && element != QLatin1String("text_notice") && element != QLatin1String("image_notice")
            && element != QLatin1String("name")) {
            continue;
        }
        reader.readNext();
        const QString text = reader.isCharacters() ? reader.text().toString() : QString();
        if (element == QLatin1String("counts")) {
            total_count_ = quint32(text.toInt());
        } else if (element == QLatin1String("robot_id")) {
            robot_key_ = text;
        } else if (element == QLatin1String("text_notice")) {
            text_notice_ = text == QLatin1String("true");
        } else if (element == QLatin1String("image_notice")) {
            image_notice_ = text == QLatin1String("true");
        } else {
            names.append(text);
        }
    }
    if (reader.hasError()) {
        qDebug() << "XML parsing error:" << reader.errorString();
    }
    file.close();
    return names;
}

void TolvTestings::setUseCasePath(QString path)
{
    // The run uses the loaded actions; replacing them under it is not an option.
    if (running_) {
        MLOGW("running, usecase not loaded: {}", path.toStdString());
        emit sigProcessUpdated(tr("用例执行中，请先停止再加载用例"));
        return;
    }
    total_count_ = 3;
    current_count_ = 0;
    robot_key_.clear();
    text_notice_ = false;
    image_notice_ = false;
    const QStringList names = ParseXml(path);
    actions_.clear();
    for (const QString& name : names) {
        const auto entry = registry_.find(name);
        if (entry == registry_.end()) {
            MLOGE("action name not valid: {}", name.toStdString());
            emit sigProcessUpdated(tr("无法识别的动作名称: %1").arg(name));
            reportResult(false, tr("无效动作"));
            return;
        }
        QSharedPointer<TolvAction> action = entry->second();
        action->setName(name);
        actions_.append(action);
        MLOGI("action name added: {}", name.toStdString());
        emit sigProcessUpdated(tr("已添加动作: %1").arg(name));
    }
    emit sigProcessUpdated(tr("执行总次数: %1").arg(total_count_));
}

void TolvTestings::start()
{
    if (running_) {
        MLOGW("already start");
        return;
    }
    emit sigProcessUpdated(tr("开始执行..."));
    stop_requested_ = false;
    // The previous run has reported its result but its thread may not have
    // returned yet; starting a running QThread would do nothing.
    wait();
    // Set before the thread starts: a run without actions may end at once.
    running_ = true;
    QThread::start();
}

void TolvTestings::stop()
{
    if (running_) {
        stop_requested_ = true;
        emit sigProcessUpdated(tr("正在停止，请稍候..."));
    } else {
        MLOGW("not start");
    }
}

bool TolvTestings::isStart()
{
    return running_;
}

void TolvTestings::run()
{
    MLOGI("start run");
    if (actions_.isEmpty()) {
        emit sigProcessUpdated(tr("请先打开一个有效用例"));
        reportResult(false, tr("无效用例"));
        return;
    }
    current_count_ = 0;
    do {
        ++current_count_;
        QElapsedTimer timer;
        timer.start();
        for (const QSharedPointer<TolvAction>& action : qAsConst(actions_)) {
            if (!runAction(action)) {
                reportResult(false, action->failureText());
                return;
            }
        }
        emit sigProcessUpdated(
            tr("执行次数: %1/%2，耗时：%3ms\n").arg(current_count_).arg(total_count_).arg(timer.elapsed()));
    } while (current_count_ < total_count_);
    reportResult(true, tr("无"));
}

bool TolvTestings::runAction(const QSharedPointer<TolvAction>& action)
{
    emit sigProcessUpdated(tr("正在执行动作: %1").arg(action->name()));
    action->setStopFlag(&stop_requested_);
    action->clearFailureText();
    const QMetaObject::Connection forward = connect(action.data(), &TolvAction::sigProcessUpdated, this,
                                                    &TolvTestings::sigProcessUpdated, Qt::DirectConnection);
    bool ok = false;
    if (action->Init()) {
        ok = action->Action();
        action->DeInit();
    }
    disconnect(forward);
    return ok;
}

void TolvTestings::reportResult(bool success, const QString& reason)
{
    notifyResult(success, reason);
    emit sigProcessUpdated(success ? tr("用例执行成功!") : tr("用例执行失败!"));
    emit sigTesttingFinished();
    running_ = false;
}

void TolvTestings::notifyResult(bool success, const QString& reason)
{
    if (current_count_ < kFirstNotifiedCount) {
        return;
    }
    const QString host = QHostInfo::localHostName();
    const QDateTime now = QDateTime::currentDateTime();
    QString why = reason.isNull() ? tr("未知") : reason;
    if (stop_requested_) {
        why = tr("手动中止");
    }
    if (!text_notice_) {
        return;
    }
    const QString content = tr("结果: %1\n主机名: %2\n当前次数: %3\n总次数: %4\n原因: %5\n时间: %6")
                                .arg(success ? tr("用例执行成功!") : tr("用例执行失败!"), host)
                                .arg(current_count_)
                                .arg(total_count_)
                                .arg(why, now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    postToRobot(QJsonObject{{QStringLiteral("msgtype"), QStringLiteral("text")},
                            {QStringLiteral("text"), QJsonObject{{QStringLiteral("content"), content}}}});
    if (!success && image_notice_) {
        sendImageNotice();
    }
}

void TolvTestings::sendImageNotice()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen != nullptr ? screen->grabWindow(0) : QPixmap();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    shot.save(&buffer, "PNG");
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex());
    postToRobot(QJsonObject{
        {QStringLiteral("msgtype"), QStringLiteral("image")},
        {QStringLiteral("image"),
         QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(png.toBase64())}, {QStringLiteral("md5"), md5}}}});
}

void TolvTestings::postToRobot(const QJsonObject& json)
{
    const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Indented);
    const QUrl url(webhookBase() + QStringLiteral("/cgi-bin/webhook/send?key=") + robot_key_);
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json;charset=utf-8"));
    QNetworkReply* reply = manager.post(request, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early.
    timer.setTimerType(Qt::PreciseTimer);
    bool timed_out = false;
    connect(&timer, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(kRobotTimeoutMs);
    if (!reply->isFinished()) {
        loop.exec();
    }
    timer.stop();
    if (timed_out) {
        qDebug() << "Request timeout";
    } else {
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
        qDebug().noquote() << "wechat response: " + QString::fromUtf8(answer.toJson(QJsonDocument::Indented));
    }
    reply->deleteLater();
}
