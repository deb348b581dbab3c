/*
 * Looks for an audio input whose device name contains a fixed text; the first match answers true,
 * otherwise seen_ lists every input name seen.
 */
#include "cpp/testings/action/linux/byom_microphone_check.h"

#include <QAudioDeviceInfo>

#include "cpp/common/app_log.h"

ByomMicrophoneCheck::ByomMicrophoneCheck()
{
    MLOGI("ByomMicrophoneCheck create!");
}

ByomMicrophoneCheck::~ByomMicrophoneCheck()
{
    MLOGI("ByomMicrophoneCheck destory!");
}

bool ByomMicrophoneCheck::Present()
{
    QStringList names;
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        if (device.deviceName().contains(QLatin1String("Q-Sonic"))) {
            return true;
        }
        names << device.deviceName();
    }
    // Reached only when no device matched, so names holds every input.
    seen_ = QString::fromUtf8("没有名称含 Q-Sonic 的音频输入设备（现有的输入设备: %1）")
                .arg(names.isEmpty() ? QString::fromUtf8("无") : names.join(QStringLiteral(", ")));
    return false;
}

QString ByomMicrophoneCheck::Describe() const
{
    return seen_;
}
