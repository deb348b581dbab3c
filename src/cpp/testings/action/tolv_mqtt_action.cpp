/*
 * Base for actions that talk to the broker. Init makes a fresh CommHandler, reads the server
 * address and MQTT port from AppSettings and starts connecting; DeInit drops the handler.
 * Subclasses call waitForBroker at the start of Action and use handler() after it, so Init must
 * run first. waitForBroker polls the connection ten times, 300 ms apart. On a timeout it records a
 * failure naming the address, the port and the handler's last connection error.
 */
#include "cpp/testings/action/tolv_mqtt_action.h"

#include <QThread>

#include "cpp/app_settings.h"
#include "cpp/cmd/comm_handler.h"
#include "cpp/cmd/wait_connected.h"
#include "cpp/common/app_log.h"

namespace {
constexpr int kConnectChecks = 10;
constexpr unsigned long kConnectPauseMs = 300;
}  // namespace

TolvMqttAction::TolvMqttAction(QObject* parent) : TolvAction(parent)
{
    MLOGI("TolvMqttAction create!");
}

TolvMqttAction::~TolvMqttAction()
{
    MLOGI("TolvMqttAction destory!");
}

bool TolvMqttAction::Init()
{
    // Resetting first destroys the previous repetition's connection before the new handler is
    // constructed.
    handler_.reset();
    handler_ = std::make_unique<CommHandler>(QStringLiteral("Marlix"));
    AppSettings settings;
    ip_ = settings.getServerIP();
    bool ok = false;
    port_ = settings.getServerMqttPort().toUShort(&ok);
    // A port text that is not a number, or is out of range such as "70000", becomes 0 instead of a
    // truncated value.
    if (!ok) {
        port_ = 0;
    }
    handler_->Connect(ip_, port_);
    return true;
}

void TolvMqttAction::DeInit()
{
    // Ends the connection and with it every subscription.
    handler_.reset();
}

bool TolvMqttAction::waitForBroker()
{
    const ConnectWait wait = WaitConnected([this] { return handler_ && handler_->IsConnected(); }, kConnectChecks,
                                           kConnectPauseMs, [this] { return isStopRequested(); });
    if (wait.connected) {
        return true;
    }
    // The last check gets its pause too before the action gives up.
    if (wait.stopped || isStopRequested()) {
        return false;
    }
    QThread::msleep(kConnectPauseMs);
    // 10 × 300 = 3000 ms is the time reported in the cause.
    QString cause =
        tr("MQTT 服务器 %1:%2 在 %3 ms 内没有接受连接").arg(ip_).arg(port_).arg(kConnectChecks * kConnectPauseMs);
    // handler_ is null after DeInit, so it is tested before asking for the error.
    const std::string why = handler_ ? handler_->LastConnectionError() : std::string();
    if (!why.empty()) {
        cause += tr("（%1）").arg(QString::fromStdString(why));
    }
    return fail(tr("MQTT无法连接"), cause,
                tr("确认传屏器的 MQTT 服务器在运行，并且 server/mqtt_port（现为 %1）是它的端口").arg(port_));
}
