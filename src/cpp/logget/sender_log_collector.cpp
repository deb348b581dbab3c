#include "cpp/logget/sender_log_collector.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "application.h"
#include "cpp/app_settings.h"
#include "cpp/common/app_log.h"
#include "cpp/logget/sender_log_location.h"

namespace {

// Progress texts belong to the capture worker's translation context.
QString Tr(const char* text)
{
    return QCoreApplication::translate("VideoLog", text);
}

// Filesystems without a birth time fall back to the inode change time, the
// closest thing to "when was it created" they keep.
QDateTime CreationTime(const QFileInfo& info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

}  // namespace

SenderLogCollector::SenderLogCollector(Reporter report) : report_(std::move(report))
{
    MLOGI("SenderLogCollector create!");
}

SenderLogCollector::~SenderLogCollector()
{
    MLOGI("SenderLogCollector destory!");
}

QString SenderLogCollector::SourceDirectory()
{
    const QString over = qEnvironmentVariable(kDirEnv);
    if (!over.isEmpty()) {
        return over;
    }
    return senderlog::PlatformLogDirectory(Application::instance()->appDataPath());
}

SenderLogCollector::Outcome SenderLogCollector::Collect(const QString& output_folder, const CopyListener& on_copy)
{
    report_(Tr("Starting to retrieve UI sender logs, please wait..."));
    const QString ip = AppSettings().getServerIP();
    if (ip != QLatin1String(kUsbDongleAddress)) {
        report_(Tr("Capturing logs through WiFi, skipping UI sender logs"));
        return Outcome::NotOverUsb;
    }
    const QString source = SourceDirectory();
    MLOGI("Castorly filepath: {}", source.toStdString());
    const QString target = output_folder + QStringLiteral("/Castorly");
    QDir source_dir(source);
    if (!source_dir.exists()) {
        report_(Tr("The UI sender log directory does not exist, skip..."));
        return Outcome::NoSourceFolder;
    }
    QDir().mkpath(target);

    QFileInfoList files = source_dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    // Newest first; equal times keep a stable, name-based order.
    std::stable_sort(files.begin(), files.end(),
                     [](const QFileInfo& a, const QFileInfo& b) { return CreationTime(a) > CreationTime(b); });

    int copied = 0;
    for (const QFileInfo& file : files) {
        if (copied >= kMaxCopies) {
            break;
        }
        const QString from = file.absoluteFilePath();
        const QString to = target + QLatin1Char('/') + file.fileName();
        // QFile::copy never overwrites, so a name already there fails.
        const bool ok = QFile::copy(from, to);
        QString failure;
        if (ok) {
            ++copied;
            report_(Tr("Copied file %1 to %2").arg(from, to));
        } else {
            failure = QFileInfo::exists(to) ? QStringLiteral("a file of that name is already in the capture folder")
                                            : QStringLiteral("it could not be read, or the copy could not be written");
            report_(Tr("Failed to copy file %1 to %2").arg(from, to));
            report_(Tr("Cause: %1").arg(failure));
        }
        if (on_copy) {
            on_copy(from, QStringLiteral("Castorly/") + file.fileName(), failure);
        }
    }
    return Outcome::Copied;
}
