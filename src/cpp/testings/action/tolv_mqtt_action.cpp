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
    handler_.reset();
    handler_ = std::make_unique<CommHandler>(QStringLiteral("Marlix"));
    AppSettings settings;
    const QString ip = settings.getServerIP();
    bool ok = false;
    quint16 port = settings.getServerMqttPort().toUShort(&ok);
    if (!ok) {
        port = 0;
    }
    handler_->Connect(ip, port);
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
    return fail(tr("MQTT无法连接"));
}
