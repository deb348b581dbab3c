/*
 * Three actions that use neither the broker nor the fixture. TolvSleepAction waits in 100 ms
 * steps. TolvSimpleAction polls an IDeviceCheck up to 30 times, 500 ms apart, and on a miss
 * reports the check's own description. TolvPingAction pings the configured server address up to
 * five times through NetworkManager, waiting each time for its finished signal. Sleep and ping
 * return false at once on a stop request; the device check instead leaves its loop and records a
 * failure.
 */
#include "cpp/testings/action/tolv_other_action.h"

#include <QMetaEnum>
#include <QThread>

#include "cpp/app_settings.h"
#include "cpp/cmd/network_manager.h"
#include "cpp/common/app_log.h"

namespace {
constexpr int kSleepStepMs = 100;
constexpr int kChecks = 30;
constexpr int kCheckPauseMs = 500;
constexpr int kPingAttempts = 5;
constexpr int kPingPollMs = 500;

// Picks the platform factory for an identity. A value outside the enum falls through the switch
// and yields null.
std::shared_ptr<IDeviceCheck> platformCheck(TolvSimpleAction::Identity identity)
{
    switch (identity) {
        case TolvSimpleAction::CdDriver: return MakeCdDriverCheck();
        case TolvSimpleAction::ByomMicrophone: return MakeByomMicrophoneCheck();
        case TolvSimpleAction::ByomCamera: return MakeByomCameraCheck();
        case TolvSimpleAction::PcAPP: return MakePcAppCheck();
    }
    return nullptr;
}
}  // namespace

TolvSleepAction::TolvSleepAction(int seconds, QObject* parent) : TolvAction(parent), seconds_(seconds)
{
    MLOGI("TolvSleepAction create!");
    MLOGI("create: {}", seconds_);
}

TolvSleepAction::~TolvSleepAction()
{
    MLOGI("TolvSleepAction destory!");
}

bool TolvSleepAction::Action()
{
    // Short steps so a stop request ends the wait quickly.
    for (int i = 0; i < seconds_ * 1000 / kSleepStepMs; ++i) {
        if (isStopRequested()) {
            return false;
        }
        QThread::msleep(kSleepStepMs);
    }
    return true;
}

TolvSimpleAction::TolvSimpleAction(Identity identity, std::shared_ptr<IDeviceCheck> check, QObject* parent)
    : TolvAction(parent), identity_(identity), check_(check ? std::move(check) : platformCheck(identity))
{
    MLOGI("TolvSimpleAction create!");
    MLOGI("create: {}", QMetaEnum::fromType<Identity>().valueToKey(identity_));
}

TolvSimpleAction::~TolvSimpleAction()
{
    MLOGI("TolvSimpleAction destory!");
}

QString TolvSimpleAction::FailureTextFor(Identity identity)
{
    switch (identity) {
        case CdDriver: return tr("获取不到目标CD驱动器");
        case ByomMicrophone: return tr("获取不到目标BYOM麦克风");
        case ByomCamera: return tr("获取不到目标BYOM摄像头");
        case PcAPP: return tr("获取不到目标UI应用的窗口，应用未启动");
    }
    return QString();
}

QString TolvSimpleAction::AdviceFor(Identity identity)
{
    switch (identity) {
        case CdDriver: return tr("确认传屏器插在本机上，并且其光盘已挂载");
        case ByomMicrophone:
        case ByomCamera: return tr("确认传屏器插在本机上，并且处于 BYOM 模式");
        case PcAPP: return tr("先启动传屏应用（窗口标题 ORVELA）");
    }
    return QString();
}

bool TolvSimpleAction::Action()
{
    bool present = false;
    for (int i = 0; i < kChecks; ++i) {
        // At most 30 checks, each miss followed by a 500 ms pause (the last one included), so
        // about 15 s before giving up.
        present = check_->Present();
        if (present || isStopRequested()) {
            break;
        }
        QThread::msleep(kCheckPauseMs);
    }
    // A stop also records the identity's text.
    return present ? true : fail(FailureTextFor(identity_), check_->Describe(), AdviceFor(identity_));
}

TolvPingAction::TolvPingAction(QObject* parent) : TolvAction(parent)
{
    MLOGI("TolvPingAction create!");
}

TolvPingAction::~TolvPingAction()
{
    MLOGI("TolvPingAction destory!");
}

bool TolvPingAction::Action()
{
    QString address;
    for (int attempt = 0; attempt < kPingAttempts; ++attempt) {
        // The result comes from a pool thread; flags hand it over.
        auto done = std::make_shared<std::atomic_bool>(false);
        auto online = std::make_shared<std::atomic_bool>(false);
        {
            NetworkManager manager;
            // DirectConnection runs the lambda on the emitting thread. This thread sleeps in the
            // polling loop and would not deliver a queued call.
            connect(
                &manager, &NetworkManager::sigPingFinished, &manager,
                [done, online](QString, bool is_online) {
                    *online = is_online;
                    *done = true;
                },
                Qt::DirectConnection);
            // The address is read anew on each attempt and kept for the failure text.
            address = AppSettings().getServerIP();
            manager.Ping(address);
            // Polls every 500 ms with no time limit of its own; only the signal or a stop request
            // ends this wait.
            while (!*done && !isStopRequested()) {
                QThread::msleep(kPingPollMs);
            }
        }
        if (*online) {
            return true;
        }
        if (isStopRequested()) {
            return false;
        }
    }
    return fail(tr("USB网卡ping不通"), tr("ping %1 %2 次都没有应答").arg(address).arg(kPingAttempts),
                tr("确认传屏器的 USB 网卡已连接，并且 server/ip_addr 是它的地址"));
}
