// The sender-log stage on its own: only local files, no dongle, no network.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include "application.h"
#include "cpp/logget/sender_log_collector.h"
#include "qt_printers.h"

namespace {

const char* const kUsbAddress = "192.168.244.253";

// copied and failed are listed newest first, the order in which the collector reports them; when
// skip_line is set, it replaces every per-file line.
struct SenderCase {
    const char* name;
    const char* address;
    bool source_exists;
    int files;                  // log0 (oldest) .. logN-1 (newest)
    QStringList already_there;  // names present in the target beforehand
    QStringList copied;         // expected copies, in order
    QStringList failed;         // expected failed copies
    const char* skip_line;      // instead of copies, when not null
};

void PrintTo(const SenderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each test gets a fresh temporary root, and the kDirEnv environment variable points the collector
// at its sender folder; TearDown removes the variable so it does not reach later tests.
class SenderLogs : public ::testing::TestWithParam<SenderCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        source_ = root_.filePath("Castorly/log");
        output_ = root_.filePath("DongleLog_test");
        ASSERT_TRUE(QDir().mkpath(output_));
        qputenv(SenderLogCollector::kDirEnv, source_.toLocal8Bit());
    }

    void TearDown() override { qunsetenv(SenderLogCollector::kDirEnv); }

    // Created one after another, so their birth times are in name order; the
    // modification times run the other way, so sorting by them would fail.
    void MakeSourceFiles(int count)
    {
        ASSERT_TRUE(QDir().mkpath(source_));
        const QDateTime base = QDateTime::currentDateTime();
        // File i holds 50 + i repeated lines, so every file has a different size. Its modification
        // time is base - 3600 + 60 * (count - i) seconds: with 8 files, log0 is at base - 3120 and
        // log7 at base - 3540.
        for (int i = 0; i < count; ++i) {
            QFile f(source_ + QStringLiteral("/log%1.log").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("sender log %1\n").arg(i).repeated(50 + i).toUtf8());
            f.setFileTime(base.addSecs(-3600 + 60 * (count - i)), QFileDevice::FileModificationTime);
            f.close();
            // The pause keeps the creation times of consecutive files apart.
            QThread::msleep(15);
        }
        // Never copied: hidden files and folders.
        QFile hidden(source_ + "/.hidden.log");
        ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
        hidden.write("hidden");
        hidden.close();
        // Neither the hidden file nor this folder is in any expected target listing, so copying
        // either one fails the entryList check.
        ASSERT_TRUE(QDir(source_).mkdir("archive"));
    }

    QTemporaryDir root_;
    QString source_;
    QString output_;
};

TEST_P(SenderLogs, CopiesTheNewestFive)
{
    const SenderCase& c = GetParam();
    // Set per case, because the address decides whether the stage runs at all.
    Application::instance()->setConfigValue("server/ip_addr", c.address);
    if (c.source_exists) {
        MakeSourceFiles(c.files);
    }
    // Pre-existing names are written with the text kept, so an overwrite shows later.
    const QString target = output_ + "/Castorly";
    if (!c.already_there.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(target));
        for (const QString& name : c.already_there) {
            QFile f(target + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("kept");
        }
    }

    QStringList lines;
    SenderLogCollector collector([&](const QString& line) { lines << line; });
    collector.Collect(output_);

    QStringList expected = {"Starting to retrieve UI sender logs, please wait..."};
    // A skipped stage logs its start line and one reason only, and must not create the target
    // folder.
    if (c.skip_line != nullptr) {
        expected << c.skip_line;
        EXPECT_EQ(lines, expected);
        EXPECT_FALSE(QDir(target).exists());
        return;
    }
    // Failed copies come in creation order like the rest; here only the newest fails.
    for (const QString& name : c.failed) {
        expected << QStringLiteral("Failed to copy file %1/%2 to %3/%2").arg(source_, name, target)
                 << QStringLiteral("Cause: a file of that name is already in the capture folder");
    }
    for (const QString& name : c.copied) {
        expected << QStringLiteral("Copied file %1/%2 to %3/%2").arg(source_, name, target);
    }
    EXPECT_EQ(lines, expected);

    // The target must hold exactly the copies plus the files that were there before, sorted to
    // match QDir::Name; QDir::Hidden makes a copied .hidden.log show up.
    QStringList want = c.copied + c.already_there;
    want.sort();
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), want);
    // Byte-for-byte comparison, so a copy taken from the wrong source file fails.
    for (const QString& name : c.copied) {
        QFile a(source_ + "/" + name);
        QFile b(target + "/" + name);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_TRUE(a.readAll() == b.readAll()) << name.toStdString();
    }
    // Every pre-existing file must still say kept.
    for (const QString& name : c.already_there) {
        QFile f(target + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("kept")) << "overwritten: " << name.toStdString();
    }
}

// Only the sender's own regular files are copied: what a link in its folder leads to
// would end up in the capture and in what is shared; a pipe there holds nothing up. A link
// already at a target name is neither written through nor replaced.
TEST(SenderLogFiles, OnlyRegularFilesAreCopiedAndOnlyIntoNewFiles)
{
    // The stage only runs with the USB address.
    Application::instance()->setConfigValue("server/ip_addr", kUsbAddress);
    QTemporaryDir root;
    QTemporaryDir outside;
    const QString source = root.filePath("Castorly/log");
    const QString target = root.filePath("DongleLog_test/Castorly");
    ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(target));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(outside.filePath("secret.txt"), "not the sender's"));
    ASSERT_TRUE(write(source + "/log0.log", "sender log 0"));
    QThread::msleep(15);
    ASSERT_TRUE(write(source + "/log1.log", "sender log 1"));
    QThread::msleep(15);
    // log2 is a link to a file outside the sender folder and log3 is a FIFO; neither appears in
    // the expected lines, so both must be passed over without a message.
    ASSERT_TRUE(QFile::link(outside.filePath("secret.txt"), source + "/log2.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + "/log3.log").constData(), 0600), 0);
    // A dangling link already sits at the target name log1.log. It must be reported as a name
    // clash, stay a link, and planted.txt must never be created.
    ASSERT_TRUE(QFile::link(outside.filePath("planted.txt"), target + "/log1.log"));
    qputenv(SenderLogCollector::kDirEnv, source.toLocal8Bit());

    QStringList lines;
    SenderLogCollector collector([&](const QString& line) { lines << line; });
    collector.Collect(root.filePath("DongleLog_test"));
    // Unset right after Collect, so a failing assertion below cannot leave the variable set for
    // other tests.
    qunsetenv(SenderLogCollector::kDirEnv);

    EXPECT_EQ(lines, (QStringList{"Starting to retrieve UI sender logs, please wait...",
                                  QStringLiteral("Failed to copy file %1/log1.log to %2/log1.log").arg(source, target),
                                  "Cause: a file of that name is already in the capture folder",
                                  QStringLiteral("Copied file %1/log0.log to %2/log0.log").arg(source, target)}));
    // QDir::System also lists FIFOs and links whose target is missing, so a copied pipe or the
    // planted link would show.
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              (QStringList{"log0.log", "log1.log"}));
    EXPECT_TRUE(QFileInfo(target + "/log1.log").isSymLink());
    QFile copied(target + "/log0.log");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("sender log 0"));
    // outside still holds only secret.txt, so nothing was written through the planted link.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"secret.txt"});
}

// In FailedCopyDoesNotCount, log7 already exists in the target, so its copy fails and the five
// successful copies reach down to log2; FewerThanFiveAllCopied copies all three files, newest
// first.
INSTANTIATE_TEST_SUITE_P(
    Cases, SenderLogs,
    ::testing::Values(
        SenderCase{"EightFilesGiveTheFiveNewest",
                   kUsbAddress,
                   true,
                   8,
                   {},
                   {"log7.log", "log6.log", "log5.log", "log4.log", "log3.log"},
                   {},
                   nullptr},
        SenderCase{"FailedCopyDoesNotCount",
                   kUsbAddress,
                   true,
                   8,
                   {"log7.log"},
                   {"log6.log", "log5.log", "log4.log", "log3.log", "log2.log"},
                   {"log7.log"},
                   nullptr},
        SenderCase{
            "FewerThanFiveAllCopied", kUsbAddress, true, 3, {}, {"log2.log", "log1.log", "log0.log"}, {}, nullptr},
        SenderCase{
            "NoSenderFolder", kUsbAddress, false, 0, {}, {}, {}, "The UI sender log directory does not exist, skip..."},
        SenderCase{"WifiAddressSkips",
                   "127.0.0.1",
                   true,
                   8,
                   {},
                   {},
                   {},
                   "Capturing logs through WiFi, skipping UI sender logs"}),
    [](const ::testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

}  // namespace
