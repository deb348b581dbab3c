/*
 * Looks for the configuration drive in the mount table: CdMountPoints picks the CD file systems'
 * mount points, and Present checks the first kMaxDrives of them for the marker file, recording in
 * seen_ why it answered no.
 */
#include "cpp/testings/action/linux/cd_driver_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cpp/common/app_log.h"

namespace {

// The mount table writes space, tab, newline and backslash as \ooo.
QString unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        // Example: "My\040Disc" becomes "My Disc"; a backslash not followed by three octal digits
        // is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

}  // namespace

CdDriverCheck::CdDriverCheck(QString mounts_file) : mounts_file_(std::move(mounts_file))
{
    MLOGI("CdDriverCheck create!");
}

CdDriverCheck::~CdDriverCheck()
{
    MLOGI("CdDriverCheck destory!");
}

QStringList CdDriverCheck::CdMountPoints(const QByteArray& mounts_table)
{
    QStringList points;
    for (const QByteArray& line : mounts_table.split('\n')) {
        // Field 1 is the mount point and field 2 the type; since the table escapes spaces,
        // splitting on spaces is exact, and short lines such as the trailing empty one are
        // skipped.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3) {
            continue;
        }
        const QByteArray type = fields[2];
        if (type == "iso9660" || type == "udf") {
            points.append(unescapeMountField(fields[1]));
        }
    }
    return points;
}

bool CdDriverCheck::Present()
{
    QFile file(mounts_file_);
    if (!file.open(QIODevice::ReadOnly)) {
        MLOGW("cannot read {}", mounts_file_.toStdString());
        seen_ = QString::fromUtf8("无法读取挂载表 %1: %2").arg(mounts_file_, file.errorString());
        return false;
    }
    // /proc files report size 0, so read to the end rather than by size.
    const QStringList points = CdMountPoints(file.readAll()).mid(0, kMaxDrives);
    for (const QString& point : points) {
        if (QFileInfo::exists(QDir(point).filePath(QStringLiteral("brimconfig")))) {
            return true;
        }
    }
    seen_ = QString::fromUtf8("已挂载的光盘中没有含 brimconfig 的（已挂载的光盘: %1）")
                .arg(points.isEmpty() ? QString::fromUtf8("无") : points.join(QStringLiteral(", ")));
    return false;
}

QString CdDriverCheck::Describe() const
{
    return seen_;
}
