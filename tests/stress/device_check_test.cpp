// The Linux device checks on real files and a real X server.
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include "cpp/testings/action/linux/byom_camera_check.h"
#include "cpp/testings/action/linux/byom_microphone_check.h"
#include "cpp/testings/action/linux/cd_driver_check.h"
#include "cpp/testings/action/linux/pc_app_check.h"

namespace {

// If the file cannot be opened, QVERIFY records a failure, but it returns only from this helper
// and the caller carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

class DeviceCheckTest : public QObject {
    Q_OBJECT
private slots:
    void cdDriver_data();
    void cdDriver();
    void cdDriverWithoutMountTable();
    void camera_data();
    void camera();
    void noQSonicMicrophoneHere();
    void applicationWindow();
};

// Each row lists mounts as "type:dir:has_brimconfig"; the dirs are created
// under a temporary folder and the table written in that order. `seen` is
// what the check says it saw when it finds nothing ({tmp}: that folder).
void DeviceCheckTest::cdDriver_data()
{
    QTest::addColumn<QStringList>("mounts");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("seen");
    // %1 receives the list of optical mount points that were looked at, or the empty marker when
    // there were none.
    const QString none = QStringLiteral("已挂载的光盘中没有含 brimconfig 的（已挂载的光盘: %1）");
    QTest::newRow("no cd") << QStringList{"ext4:root:1", "tmpfs:run:0"} << false << none.arg("无");
    QTest::newRow("iso with brimconfig") << QStringList{"ext4:root:0", "iso9660:cdrom:1"} << true << QString();
    QTest::newRow("udf with brimconfig") << QStringList{"udf:dvd:1"} << true << QString();
    QTest::newRow("iso without brimconfig") << QStringList{"iso9660:cdrom:0"} << false << none.arg("{tmp}/cdrom");
    QTest::newRow("brimconfig on a disk only")
        << QStringList{"vfat:stick:1", "iso9660:cdrom:0"} << false << none.arg("{tmp}/cdrom");
    QTest::newRow("space in the mount point") << QStringList{"iso9660:my cd:1"} << true << QString();
    QStringList twelfth;
    QStringList thirteenth;
    QStringList first_twelve;
    // In twelfth, only the twelfth of twelve optical mounts holds brimconfig, and it is expected
    // to be found. In thirteenth, only a thirteenth mount holds it, and it is expected to be
    // missed. first_twelve is the list the failure text must name.
    for (int i = 0; i < 12; ++i) {
        twelfth << QStringLiteral("iso9660:cd%1:%2").arg(i).arg(i == 11 ? 1 : 0);
        thirteenth << QStringLiteral("iso9660:cd%1:0").arg(i);
        first_twelve << QStringLiteral("{tmp}/cd%1").arg(i);
    }
    thirteenth << QStringLiteral("iso9660:cd12:1");
    QTest::newRow("twelfth cd counts") << twelfth << true << QString();
    // Only the twelve looked at are named.
    QTest::newRow("thirteenth cd is past L") << thirteenth << false << none.arg(first_twelve.join(", "));
}

void DeviceCheckTest::cdDriver()
{
    QFETCH(QStringList, mounts);
    QFETCH(bool, present);
    QFETCH(QString, seen);
    QTemporaryDir tmp;
    QByteArray table;
    for (const QString& m : mounts) {
        // The fields are the filesystem type, the directory name and the brimconfig flag. For
        // example, "iso9660:cdrom:1" gives an iso9660 mount of {tmp}/cdrom containing brimconfig.
        const QStringList f = m.split(QLatin1Char(':'));
        const QString dir = tmp.filePath(f[1]);
        QDir().mkpath(dir);
        if (f[2] == QLatin1String("1")) {
            QDir(dir).mkdir(QStringLiteral("brimconfig"));
        }
        // Spaces are written as \040, the escape used in the kernel mount table. The "space in the
        // mount point" row passes only if the check undoes it.
        QByteArray escaped = dir.toUtf8();
        escaped.replace(" ", "\\040");
        // Every line names /dev/sr0 as the device, so only the filesystem type distinguishes a
        // disc. The vfat row with brimconfig is still expected to be absent.
        table += "/dev/sr0 " + escaped + " " + f[0].toUtf8() + " ro,relatime 0 0\n";
    }
    writeFile(tmp.filePath(QStringLiteral("mounts")), table);
    CdDriverCheck check(tmp.filePath(QStringLiteral("mounts")));
    QCOMPARE(check.Present(), present);
    if (!present) {
        // {tmp} in the expected text stands for this row's temporary folder.
        QCOMPARE(check.Describe(), seen.replace("{tmp}", tmp.path()));
    }
}

void DeviceCheckTest::cdDriverWithoutMountTable()
{
    // A table that cannot be read makes the check absent. Only the prefix naming the path is
    // compared, because the system's reason follows it.
    CdDriverCheck check(QStringLiteral("/nonexistent/mounts"));
    QVERIFY(!check.Present());
    QVERIFY2(check.Describe().startsWith(QStringLiteral("无法读取挂载表 /nonexistent/mounts: ")),
             qPrintable(check.Describe()));
}

// Rows: video nodes as "name:vid:pid:node_opens"; vid empty = not USB.
// `seen` begins what the check says it saw when it finds nothing.
void DeviceCheckTest::camera_data()
{
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("seen");
    // Each entry in %1 looks like usb#vid_XXXX&pid_YYYY#videoN, or platform#videoN for a node with
    // no USB ids.
    const QString none = QStringLiteral("没有标识含 vid_2b9d&pid_0f52 的摄像头（现有的摄像头: %1）");
    QTest::newRow("no cameras") << QStringList{} << false << none.arg("无");
    QTest::newRow("other camera") << QStringList{"video0:046d:0825:1"} << false
                                  << none.arg("usb#vid_046d&pid_0825#video0");
    QTest::newRow("dongle camera") << QStringList{"video0:046d:0825:1", "video2:2b9d:0f52:1"} << true << QString();
    // The ids are expected to match regardless of case.
    QTest::newRow("upper-case ids in sysfs") << QStringList{"video0:2B9D:0F52:1"} << true << QString();
    // Both nodes match, yet the failure names video2, which cannot be opened. So video2 is
    // expected to be tried first, although "video10" sorts before "video2" as text.
    QTest::newRow("only the first match is tried") << QStringList{"video10:2b9d:0f52:1", "video2:2b9d:0f52:0"} << false
                                                   << QStringLiteral("摄像头 usb#vid_2b9d&pid_0f52#video2 无法打开: ");
    QTest::newRow("dongle camera without node") << QStringList{"video1:2b9d:0f52:0"} << false
                                                << QStringLiteral("摄像头 usb#vid_2b9d&pid_0f52#video1 无法打开: ");
    QTest::newRow("not usb") << QStringList{"video0:::1"} << false << none.arg("platform#video0");
}

void DeviceCheckTest::camera()
{
    QFETCH(QStringList, nodes);
    QFETCH(bool, present);
    QFETCH(QString, seen);
    QTemporaryDir tmp;
    // This builds a fake sysfs under the temporary folder: class/<node>/device links to a USB
    // interface directory, and dev/<node> is the device file to open.
    const QString class_dir = tmp.filePath(QStringLiteral("class"));
    const QString dev_dir = tmp.filePath(QStringLiteral("dev"));
    QDir().mkpath(class_dir);
    QDir().mkpath(dev_dir);
    // Each node gets its own bus number, so its devices/usbN tree does not collide with another
    // node's.
    int bus = 1;
    for (const QString& n : nodes) {
        const QStringList f = n.split(QLatin1Char(':'));
        // devices/usbN/N-1 holds the ids; the node links to its interface N-1:1.0
        const QString usb_dev = tmp.filePath(QStringLiteral("devices/usb%1/%1-1").arg(bus));
        const QString iface = usb_dev + QStringLiteral("/%1-1:1.0").arg(bus);
        QDir().mkpath(iface);
        // When there is no vid, no id files are written, so the node looks like a non-USB device.
        if (!f[1].isEmpty()) {
            writeFile(usb_dev + QStringLiteral("/idVendor"), f[1].toLatin1() + "\n");
            writeFile(usb_dev + QStringLiteral("/idProduct"), f[2].toLatin1() + "\n");
        }
        QDir().mkpath(class_dir + QLatin1Char('/') + f[0]);
        QVERIFY(QFile::link(iface, class_dir + QLatin1Char('/') + f[0] + QStringLiteral("/device")));
        // The dev file exists only when the row allows opening, so a missing file makes opening
        // fail.
        if (f[3] == QLatin1String("1")) {
            writeFile(dev_dir + QLatin1Char('/') + f[0], QByteArray());
        }
        ++bus;
    }
    ByomCameraCheck check(class_dir, dev_dir);
    QCOMPARE(check.Present(), present);
    // A message ending in the full-width closing parenthesis is complete and compared whole.
    // Otherwise seen is only a prefix.
    if (!present && seen.endsWith(QStringLiteral("）"))) {
        QCOMPARE(check.Describe(), seen);
    } else if (!present) {
        // The rest is the system's reason.
        QVERIFY2(check.Describe().startsWith(seen) && check.Describe().size() > seen.size(),
                 qPrintable(check.Describe()));
    }
}

void DeviceCheckTest::noQSonicMicrophoneHere()
{
    // This machine has no dongle; the check must not invent one.
    ByomMicrophoneCheck check;
    QVERIFY(!check.Present());
    // Only the prefix is compared, because the list of input devices depends on the machine.
    QVERIFY2(check.Describe().startsWith(QStringLiteral("没有名称含 Q-Sonic 的音频输入设备（现有的输入设备: ")),
             qPrintable(check.Describe()));
}

void DeviceCheckTest::applicationWindow()
{
    PcAppCheck check;
    QVERIFY(!check.Present());
    // This window's title contains the expected word but is not equal to it, so it must not be
    // taken for the application.
    QWindow other;
    other.setTitle(QStringLiteral("ORVELA Setup"));
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QVERIFY(!check.Present());
    // The window that is there is counted, not taken for the application's.
    const QRegularExpression seen(QStringLiteral("^没有标题为 ORVELA 的顶层窗口（共有 ([1-9][0-9]*) 个顶层窗口）$"));
    QVERIFY2(seen.match(check.Describe()).hasMatch(), qPrintable(check.Describe()));
    // The display :9999 is expected to be unreachable, and the exact message names it.
    PcAppCheck no_display(QByteArrayLiteral(":9999"));
    QVERIFY(!no_display.Present());
    QCOMPARE(no_display.Describe(), QStringLiteral("无法连接 X 显示 :9999，找不到应用窗口"));
    {
        // The window is scoped, so leaving the block destroys it. The checks are polled because
        // the window list follows changes only after a delay.
        QWindow app;
        app.setTitle(QStringLiteral("ORVELA"));
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QTRY_VERIFY_WITH_TIMEOUT(check.Present(), 5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!check.Present(), 5000);
}

QTEST_MAIN(DeviceCheckTest)
#include "device_check_test.moc"
