#include "cpp/pair/pair_worker.h"

#include <QCoreApplication>
#include <QSharedPointer>
#include <QStringList>

#include "cpp/cmd/cmd_executor.h"
#include "cpp/cmd/wait_connected.h"
#include "cpp/common/app_log.h"

namespace {

constexpr quint16 kCommandTimeoutMs = 1000;
// The first check and one after each of three pauses.
constexpr int kMqttChecks = 4;
constexpr unsigned long kMqttPollMs = 100;

// The pairing page's texts belong to its controller.
QString Text(const char* source)
{
    return QCoreApplication::translate("DonglePair", source);
}

}  // namespace

PairWorker::PairWorker(ConfigSource config, QObject* parent) : QThread(parent), config_(std::move(config))
{
    MLOGI("PairWorker create!");
}

PairWorker::~PairWorker()
{
    // No quit(): it would end the event loops of the command calls still to
    // come, so they would be published but never awaited.
    wait();
    MLOGI("PairWorker destory!");
}

void PairWorker::Start()
{
    start();
}

void PairWorker::run()
{
    QSharedPointer<CmdExecutor> cmd(new CmdExecutor());
    emit sigProcessUpdated(Text("Waiting for MQTT connection, please wait..."));
    const ConnectWait mqtt = WaitConnected([&] { return cmd->IsConnected(); }, kMqttChecks, kMqttPollMs);
    // Seen only at the last check counts as too late: no line then.
    if (mqtt.connected && mqtt.checks < kMqttChecks) {
        emit sigProcessUpdated(Text("MQTT connection successful!"));
    }

    const QStringList commands = {config_(), QStringLiteral("sync"), QStringLiteral("sync"), QStringLiteral("sync"),
                                  QStringLiteral("wpa_cli reconfig")};
    for (const QString& command : commands) {
        QString out;
        const bool ok = cmd->Cmd(command, out, kCommandTimeoutMs);
        emit sigProcessUpdated(
            Text("Executing command[%1]%2").arg(command, ok ? Text("success!") : Text("Failed, skip...")));
    }
    emit sigFinished(0, Text("Pairing successful!"));
    cmd.reset();
}
