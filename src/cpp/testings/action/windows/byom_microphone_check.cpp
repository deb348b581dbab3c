/*
 * Enumerates wave-in devices through the Windows multimedia API and reports present once any
 * device's product name contains the expected text. Devices whose capabilities can't be read are
 * skipped. On a miss seen_ lists the names found, for Describe.
 */
#include "cpp/testings/action/windows/byom_microphone_check.h"

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <QStringList>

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
    const UINT count = ::waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        WAVEINCAPSW caps;
        // Passing sizeof(caps) tells the API the size of the structure to fill.
        if (::waveInGetDevCapsW(i, &caps, sizeof(caps)) != MMSYSERR_NOERROR) {
            continue;
        }
        // szPname is a fixed array that need not end in a NUL.
        std::size_t length = 0;
        // The bound of MAXPNAMELEN keeps a name that fills the whole array from being read past
        // its end.
        while (length < MAXPNAMELEN && caps.szPname[length] != L'\0') {
            ++length;
        }
        const QString name = QString::fromWCharArray(caps.szPname, static_cast<int>(length));
        if (name.contains(QLatin1String("Q-Sonic"))) {
            // Returns before seen_ is written, so a success leaves the previous description.
            return true;
        }
        names << name;
    }
    seen_ = QString::fromUtf8("没有名称含 Q-Sonic 的音频输入设备（现有的输入设备: %1）")
                .arg(names.isEmpty() ? QString::fromUtf8("无") : names.join(QStringLiteral(", ")));
    return false;
}

QString ByomMicrophoneCheck::Describe() const
{
    return seen_;
}
