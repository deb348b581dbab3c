/*
 * Sends a command as a JSON request over the MQTT client and blocks until a reply comes on a reply
 * topic drawn for that call, or a timer ends the wait. The reply handler runs on the client's
 * thread and hands its result to the waiting call through a mutex-guarded ReplyWait, quitting the
 * call's local event loop by a queued call. Each Cmd records its outcome in the private part,
 * which LastFailure, LastFailureText and Advice read afterwards.
 */
#include "cpp/cmd/cmd_executor.h"

#include <QDateTime>
#include <QEventLoop>
#include <QMetaObject>
#include <QSharedPointer>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cpp/app_settings.h"
#include "cpp/cmd/comm_handler.h"
#include "cpp/common/app_log.h"

namespace {

constexpr const char* kClientName = "Marlix";
constexpr const char* kRequestTopic = "/org/tarn_bus/cmd_executor";
constexpr const char* kReplyTopicPrefix = "org/tarnbus/cmd_executor_";
// 26 letters and 10 digits: the % 36 in DrawReplyTopic relies on this count and never reaches the
// closing NUL.
constexpr const char kReplyTopicAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kReplyTopicSuffix = 5;
// The broker passes replies of any size; a longer one is refused, not kept.
constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// What the reply handler (on the wrapper's event-loop thread) shares with
// the waiting call. Outlives the call if a reply comes late.
struct ReplyWait {
    std::mutex mutex;
    bool waiting = true;
    bool received = false;
    // Size of a refused overlong reply; 0 when none came.
    std::size_t overlong = 0;
    std::string reply;
    // Points at the QEventLoop on Cmd's stack; used only under the mutex while waiting is true,
    // since that loop is gone once Cmd returns.
    QEventLoop* loop = nullptr;
};

std::string DrawReplyTopic()
{
    // Seeded with the time, so calls in the same millisecond draw the same
    // topic; the wrapper then refuses the second subscription.
    std::srand(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF));
    std::string topic = kReplyTopicPrefix;
    for (int i = 0; i < kReplyTopicSuffix; ++i) {
        topic += kReplyTopicAlphabet[std::rand() % 36];
    }
    return topic;
}

}  // namespace

class CmdExecutorPrivate {
public:
    QSharedPointer<CommHandler> handler;
    QString ip;
    // 0 when the stored port is not a number from 0 to 65535.
    quint16 port = 0;
    // Written and read by the thread that calls Cmd.
    CmdExecutor::Failure failure = CmdExecutor::Failure::kNone;
    quint16 timeout_ms = 0;
    // Size of the last refused reply, shown by LastFailureText.
    std::size_t overlong = 0;
};

CmdExecutor::CmdExecutor(QObject* parent) : QObject(parent), d_(new CmdExecutorPrivate)
{
    d_->handler = QSharedPointer<CommHandler>::create(QString::fromLatin1(kClientName));
    AppSettings settings;
    d_->ip = settings.getServerIP();
    bool ok = false;
    // Base 10 only; "70000" or "abc" sets ok to false and the port becomes 0.
    const quint16 port = settings.getServerMqttPort().toUShort(&ok, 10);
    d_->port = ok ? port : 0;
    // Returns before the connection is up, so IsConnected can still be false for the first Cmd.
    d_->handler->Connect(d_->ip, d_->port);
    MLOGI("CmdExecutor create!");
}

CmdExecutor::~CmdExecutor()
{
    MLOGI("CmdExecutor destory!");
    d_->handler.reset();
}

bool CmdExecutor::IsConnected() const
{
    return d_->handler->IsConnected();
}

bool CmdExecutor::Cmd(std::string cmd, std::string& out, quint16 timeout_ms)
{
    // Reset first so that LastFailure describes this call alone.
    d_->failure = Failure::kNone;
    d_->timeout_ms = timeout_ms;
    if (!IsConnected()) {
        MLOGE("mqtt not connect!");
        d_->failure = Failure::kNotConnected;
        return false;
    }
    const std::string back_topic = DrawReplyTopic();
    MLOGI("backTopic = {}", back_topic);

    nlohmann::ordered_json request;
    request["backTopic"] = back_topic;
    request["cmd"] = cmd;
    // Compact, UTF-8 as is; bytes that are not UTF-8 must not throw.
    const std::string request_text = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    QEventLoop loop;
    // The handler holds its own copy, so a reply that comes after Cmd returned still finds the
    // object.
    auto wait = std::make_shared<ReplyWait>();
    wait->loop = &loop;
    // Subscribed before publishing, so a reply that comes at once is not missed.
    d_->handler->SubscribeSignal(back_topic, [wait](std::string reply) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (!wait->waiting || wait->received) {
            return;
        }
        wait->received = true;
        // For a reply over 16 MiB only its size is kept; received is still set, which ends the
        // wait.
        if (reply.size() > kMaxReplyBytes) {
            wait->overlong = reply.size();
        } else {
            wait->reply = std::move(reply);
        }
        // Queued, so quit runs on Cmd's thread inside loop.exec; one posted before exec starts is
        // handled once it does.
        QMetaObject::invokeMethod(wait->loop, "quit", Qt::QueuedConnection);
    });
    d_->handler->PublishSignal(kRequestTopic, request_text);

    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    // Blocks this thread but keeps dispatching its events, the timer's and the queued quit among
    // them.
    loop.exec();

    bool received = false;
    std::size_t overlong = 0;
    {
        std::lock_guard<std::mutex> lock(wait->mutex);
        // From here on a reply is discarded; the loop is about to go.
        wait->waiting = false;
        wait->loop = nullptr;
        received = wait->received;
        overlong = wait->overlong;
    }
    d_->handler->UnsubscribeSignal(back_topic);
    // Checked before received, which is also true for a refused reply whose text was not kept.
    if (overlong != 0) {
        MLOGE("reply of {} bytes refused, more than {}", overlong, kMaxReplyBytes);
        d_->failure = Failure::kReplyTooLong;
        d_->overlong = overlong;
        return false;
    }
    if (received) {
        // No handler writes reply any more, since waiting is now false.
        out = std::move(wait->reply);
    } else {
        // A connection lost during the wait also ends here, by time-out.
        d_->failure = IsConnected() ? Failure::kNoReply : Failure::kNotConnected;
    }
    return received;
}

// Converts through UTF-8 both ways; on failure out is left as it was.
bool CmdExecutor::Cmd(QString cmd, QString& out, quint16 timeout_ms)
{
    std::string reply;
    if (!Cmd(cmd.toUtf8().toStdString(), reply, timeout_ms)) {
        return false;
    }
    out = QString::fromStdString(reply);
    return true;
}

CmdExecutor::Failure CmdExecutor::LastFailure() const
{
    return d_->failure;
}

QString CmdExecutor::LastFailureText() const
{
    switch (d_->failure) {
        case Failure::kNone: return QString();
        case Failure::kNotConnected: {
            QString text = QStringLiteral("the command channel to %1:%2 is not connected").arg(d_->ip).arg(d_->port);
            const std::string why = d_->handler->LastConnectionError();
            if (!why.empty()) {
                text += QStringLiteral(" (%1)").arg(QString::fromStdString(why));
            }
            return text;
        }
        case Failure::kNoReply: return QStringLiteral("no reply within %1 ms").arg(d_->timeout_ms);
        case Failure::kReplyTooLong:
            return QStringLiteral("a reply of %1 bytes was refused (more than %2)")
                .arg(d_->overlong)
                .arg(kMaxReplyBytes);
    }
    return QString();
}

// Takes the failure as an argument rather than the last one; kNone and kReplyTooLong have no
// advice.
QString CmdExecutor::Advice(Failure failure) const
{
    switch (failure) {
        case Failure::kNotConnected:
            return QStringLiteral(
                       "check that the dongle's MQTT broker runs and that server/mqtt_port (now %1) is its port")
                .arg(d_->port);
        case Failure::kNoReply:
            return QStringLiteral("the dongle's command executor did not answer; restart the dongle and try again");
        case Failure::kNone:
        case Failure::kReplyTooLong: break;
    }
    return QString();
}
