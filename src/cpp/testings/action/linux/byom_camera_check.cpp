/*
 * Looks for the dongle's camera through sysfs: each video4linux node is named by the USB vendor
 * and product found above its device link, or as a platform node when none is found. Present takes
 * the first name containing kIdentity and tries to open that node under dev_dir_; seen_ keeps the
 * reason for the last negative answer.
 */
#include "cpp/testings/action/linux/byom_camera_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "cpp/common/app_log.h"

namespace {

QString readId(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    // IDs are compared lowercase and without the trailing newline, so "2B9D\n" reads as "2b9d"; an
    // unreadable file gives an empty text.
    return QString::fromLatin1(file.readAll()).trimmed().toLower();
}

// The "device" link of a video node points at the USB interface; the
// identifiers sit on the USB device a level or two above it.
bool usbIds(const QString& node_dir, QString* vid, QString* pid)
{
    // canonicalFilePath resolves the link and is empty when it is missing, which skips the walk
    // entirely; at most four levels are tried, stopping at the root.
    QString dir = QFileInfo(node_dir + QStringLiteral("/device")).canonicalFilePath();
    for (int level = 0; level < 4 && !dir.isEmpty() && dir != QLatin1String("/"); ++level) {
        const QString v = readId(dir + QStringLiteral("/idVendor"));
        const QString p = readId(dir + QStringLiteral("/idProduct"));
        if (!v.isEmpty() && !p.isEmpty()) {
            *vid = v;
            *pid = p;
            return true;
        }
        dir = QFileInfo(dir).path();
    }
    return false;
}

}  // namespace

ByomCameraCheck::ByomCameraCheck(QString class_dir, QString dev_dir)
    : class_dir_(std::move(class_dir)), dev_dir_(std::move(dev_dir))
{
    MLOGI("ByomCameraCheck create!");
}

ByomCameraCheck::~ByomCameraCheck()
{
    MLOGI("ByomCameraCheck destory!");
}

QStringList ByomCameraCheck::CameraIdentities() const
{
    QStringList nodes =
        QDir(class_dir_).entryList({QStringLiteral("video*")}, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    // By device number: video2 comes before video10.
    std::sort(nodes.begin(), nodes.end(),
              [](const QString& a, const QString& b) { return a.mid(5).toInt() < b.mid(5).toInt(); });
    QStringList identities;
    for (const QString& node : nodes) {
        QString vid;
        QString pid;
        if (usbIds(class_dir_ + QLatin1Char('/') + node, &vid, &pid)) {
            identities << QStringLiteral("usb#vid_%1&pid_%2#%3").arg(vid, pid, node);
        } else {
            identities << QStringLiteral("platform#%1").arg(node);
        }
    }
    return identities;
}

bool ByomCameraCheck::Present()
{
    const QStringList identities = CameraIdentities();
    for (const QString& identity : identities) {
        if (!identity.contains(QLatin1String(kIdentity))) {
            continue;
        }
        // The node name is the text after the last '#', e.g. "video3" in "platform#video3".
        const QString node = identity.section(QLatin1Char('#'), -1);
        QFile device(dev_dir_ + QLatin1Char('/') + node);
        // ExistingOnly stops the open from creating a file when the node is gone, and the file
        // closes when device leaves scope. Only this first match is tried, whatever its result.
        const bool available = device.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered);
        MLOGI("camera {} available: {}", identity.toStdString(), available);
        if (!available) {
            seen_ = QString::fromUtf8("摄像头 %1 无法打开: %2").arg(identity, device.errorString());
        }
        // A success leaves seen_ as an earlier failure set it, so Describe is meant only after a
        // false answer.
        return available;
    }
    seen_ = QString::fromUtf8("没有标识含 %1 的摄像头（现有的摄像头: %2）")
                .arg(QLatin1String(kIdentity),
                     identities.isEmpty() ? QString::fromUtf8("无") : identities.join(QStringLiteral(", ")));
    return false;
}

QString ByomCameraCheck::Describe() const
{
    return seen_;
}
