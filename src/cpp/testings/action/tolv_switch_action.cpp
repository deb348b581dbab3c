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
        return false;
    }
    if (!executor_->startPort(ports.first())) {
        emit sigProcessUpdated(tr("设备串口打开失败"));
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
    for (int i = 0; i < kTries; ++i) {
        if (!executor_->setTypecSwitch(iface_)) {
            break;
        }
        if (executor_->getTypecSwitch() == iface_) {
            return true;
        }
        if (isStopRequested()) {
            return false;
        }
        QThread::msleep(kRetryPauseMs);
    }
    return fail(tr("切换至接口%1失败").arg(iface_));
}
