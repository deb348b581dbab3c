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

    struct Step {
        QString name;
        QString command;
    };
    const QList<Step> steps = {{QStringLiteral("write /data/wifi/wpa_supplicant.conf"), config_()},
                               {QStringLiteral("sync"), QStringLiteral("sync")},
                               {QStringLiteral("sync"), QStringLiteral("sync")},
                               {QStringLiteral("sync"), QStringLiteral("sync")},
                               {QStringLiteral("wpa_cli reconfig"), QStringLiteral("wpa_cli reconfig")}};
    outcome_ = PairOutcome();
    for (const Step& step : steps) {
        QString out;
        const bool ok = cmd->Cmd(step.command, out, kCommandTimeoutMs);
        emit sigProcessUpdated(
            Text("Executing command[%1]%2").arg(step.command, ok ? Text("success!") : Text("Failed, skip...")));
        PairStep done{step.name, ok, QString()};
        if (!ok) {
            done.cause = cmd->LastFailureText();
            emit sigProcessUpdated(Text("Cause: %1").arg(done.cause));
            if (outcome_.cause.isEmpty()) {
                outcome_.cause = done.cause;
                outcome_.advice = cmd->Advice(cmd->LastFailure());
            }
        }
        outcome_.steps << done;
    }
    const int failed = outcome_.FailedSteps();
    if (failed == 0) {
        emit sigFinished(static_cast<int>(PairResult::kPaired), Text("Pairing successful!"));
    } else {
        // Whatever a failed step left on the dongle, it is not what was asked for.
        outcome_.result = PairResult::kStepsFailed;
        emit sigFinished(static_cast<int>(PairResult::kStepsFailed),
                         Text("Pairing failed (%1 of %2 steps failed)").arg(failed).arg(outcome_.steps.size()));
    }
    cmd.reset();
}
