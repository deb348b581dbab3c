#include "cpp/testings/action/tolv_mqtt_action.h"

#include <QThread>

#include "cpp/app_settings.h"
#include "cpp/cmd/comm_handler.h"
#include "cpp/common/app_log.h"

namespace {
constexpr int kConnectChecks = 10;
constexpr int kConnectPauseMs = 300;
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
    for (int i = 0; i < kConnectChecks; ++i) {
        if (handler_ && handler_->IsConnected()) {
            return true;
        }
        if (isStopRequested()) {
            return false;
        }
        QThread::msleep(kConnectPauseMs);
    }
    return fail(tr("MQTT无法连接"));
}
