/*
 * Drives the switch fixture over a serial port through TolvExecutor. Init finds the fixture's
 * ports and opens the first one, and DeInit closes it. Action sends the switch command and reads
 * the interface back, retrying up to 12 times 500 ms apart until the fixture reports the requested
 * one. The executor's progress messages are forwarded as this action's own signal. On failure the
 * cause is picked from the executor's last result and from whether that result came from the
 * command or from the query.
 */
#include "cpp/testings/action/tolv_switch_action.h"

#include <QThread>

#include "cpp/common/app_log.h"
#include "cpp/device/tolv_executor.h"

namespace {
constexpr int kTries = 12;
constexpr int kRetryPauseMs = 500;
}  // namespace

TolvSwitchAction::TolvSwitchAction(quint8 iface, QObject* parent)
    : TolvAction(parent), iface_(iface), executor_(new TolvExecutor)
{
    MLOGI("TolvSwitchAction create!");
    MLOGI("create: {}", iface_);
    // The driver reports from its own thread, during the runner's call.
    connect(executor_.data(), &TolvExecutor::sigProcessUpdated, this, &TolvAction::sigProcessUpdated,
            Qt::DirectConnection);
}

TolvSwitchAction::~TolvSwitchAction()
{
    MLOGI("TolvSwitchAction destory!");
}

bool TolvSwitchAction::Init()
{
    const QStringList ports = TolvExecutor::findPorts();
    if (ports.isEmpty()) {
        emit sigProcessUpdated(tr("找不到可用设备"));
        // Vendor and product ids are printed as four lower-case hexadecimal digits, zero padded.
        reportCause(tr("没有 USB 标识为 %1:%2 的串口，%3 也没有指定串口")
                        .arg(TolvExecutor::kVendorId, 4, 16, QLatin1Char('0'))
                        .arg(TolvExecutor::kProductId, 4, 16, QLatin1Char('0'))
                        .arg(QLatin1String(TolvExecutor::kPortOverrideEnv)),
                    tr("把治具的 USB 串口线接到本机"));
        return false;
    }
    // Only the first port found is tried.
    if (!executor_->startPort(ports.first())) {
        emit sigProcessUpdated(tr("设备串口打开失败"));
        reportCause(tr("串口 %1 无法打开: %2").arg(ports.first(), executor_->lastOpenError()));
        return false;
    }
    return true;
}

void TolvSwitchAction::DeInit()
{
    executor_->stopPort();
}

bool TolvSwitchAction::Action()
{
    // What the fixture said last: to the switch command or to the query after it.
    bool queried = false;
    quint8 seen = 0;
    int tries = 0;
    for (int i = 0; i < kTries; ++i) {
        // Reset before each command so that, when setTypecSwitch fails, the cause names the
        // command and not the previous iteration's query.
        queried = false;
        // A failed command ends the loop at once without further retries.
        if (!executor_->setTypecSwitch(iface_)) {
            break;
        }
        // Counts only accepted commands, which is the number shown when the fixture kept reporting
        // another interface.
        ++tries;
        seen = executor_->getTypecSwitch();
        queried = true;
        if (seen == iface_) {
            return true;
        }
        if (isStopRequested()) {
            return false;
        }
        QThread::msleep(kRetryPauseMs);
    }
    QString cause;
    QString advice;
    // lastResult reflects the last executor call, command or query. Ok here means the fixture
    // answered properly but reported another interface. Example: after 12 accepted switches to 2
    // still reading 1, the cause says 12 switches and interface 1.
    switch (executor_->lastResult()) {
        case TolvExecutor::Result::Ok: cause = tr("切换 %1 次后治具仍报告接口 %2").arg(tries).arg(seen); break;
        case TolvExecutor::Result::NoReply:
            cause = queried ? tr("治具在 1000 ms 内没有回应接口查询") : tr("治具在 1000 ms 内没有回应切换命令");
            advice = tr("检查治具的电源和串口线");
            break;
        case TolvExecutor::Result::WrongLength:
            cause = queried ? tr("治具对接口查询的回应不是 1 个数据字节") : tr("治具对切换命令的回应不是 1 个数据字节");
            break;
        case TolvExecutor::Result::Refused: cause = tr("治具拒绝了切换（回应的状态不为 0）"); break;
    }
    // advice stays empty except for a missing reply.
    return fail(tr("切换至接口%1失败").arg(iface_), cause, advice);
}
