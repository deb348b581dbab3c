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
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        if (device.deviceName().contains(QLatin1String("Q-Sonic"))) {
            return true;
        }
    }
    return false;
}
