// The dongle's configuration drive: a mounted CD file system (ISO 9660 or
// UDF) whose root holds "brimconfig". The CD mounts in mount-table order
// stand for the drive letters; like the letters A to L, only the first
// twelve are looked at.
#pragma once

#include <QString>
#include <QStringList>

#include "cpp/testings/action/device_check.h"

class CdDriverCheck : public IDeviceCheck {
public:
    static constexpr int kMaxDrives = 12;

    explicit CdDriverCheck(QString mounts_file = QStringLiteral("/proc/self/mounts"));
    ~CdDriverCheck() override;

    bool Present() override;
    QString Describe() const override;

    // Mount points of the CD file systems in the table's order, unescaped.
    static QStringList CdMountPoints(const QByteArray& mounts_table);

private:
    QString mounts_file_;
    // What the last Present() saw.
    QString seen_;
};
