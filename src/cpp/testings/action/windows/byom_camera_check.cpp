/*
 * Looks for the dongle's camera by matching kIdentity in the device names of Qt's available
 * cameras. The first match decides: it counts only when a QCamera built from it reports Available,
 * and otherwise seen_ records its availability status as a number. When nothing matches, seen_
 * lists the names that were seen, so Describe can explain the miss.
 */
#include "cpp/testings/action/windows/byom_camera_check.h"

#include <QCamera>
#include <QCameraInfo>
#include <QStringList>

#include "cpp/common/app_log.h"

ByomCameraCheck::ByomCameraCheck()
{
    MLOGI("ByomCameraCheck create!");
}

ByomCameraCheck::~ByomCameraCheck()
{
    MLOGI("ByomCameraCheck destory!");
}

bool ByomCameraCheck::Present()
{
    QStringList names;
    for (const QCameraInfo& info : QCameraInfo::availableCameras()) {
        // contains is case-sensitive here, so a name with the identity in other letter case does
        // not match.
        if (!info.deviceName().contains(QLatin1String(kIdentity))) {
            names << info.deviceName();
            continue;
        }
        QCamera camera(info);
        const QMultimedia::AvailabilityStatus status = camera.availability();
        const bool available = status == QMultimedia::Available;
        MLOGI("camera {} available: {}", info.deviceName().toStdString(), available);
        if (!available) {
            // On success seen_ is left as the previous call wrote it.
            seen_ = QString::fromUtf8("摄像头 %1 不可用（状态 %2）").arg(info.deviceName()).arg(int(status));
        }
        return available;
    }
    seen_ = QString::fromUtf8("没有标识含 %1 的摄像头（现有的摄像头: %2）")
                .arg(QLatin1String(kIdentity),
                     names.isEmpty() ? QString::fromUtf8("无") : names.join(QStringLiteral(", ")));
    return false;
}

QString ByomCameraCheck::Describe() const
{
    return seen_;
}
