#include "cpp/logget/sender_log_collector.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "application.h"
#include "cpp/app_settings.h"
#include "cpp/common/app_log.h"
#include "cpp/common/native_path.h"
#include "cpp/common/own_file.h"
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

// Copies a regular file into a new file of the capture: the source is not read through
// a link or opened if it turned into a pipe, and nothing already at the target (a file,
// a link) is written to or replaced. failure says why it did not work.
bool CopyOwnFile(const QString& from, const QString& to, QString* failure)
{
    int error = 0;
    std::FILE* in = ownfile::OpenForRead(NativePath(from), &error);
    if (in == nullptr) {
        *failure = QStringLiteral("it could not be read as a regular file: %1")
                       .arg(QString::fromStdString(ownfile::ErrorText(error)));
        MLOGW("not copied, {}: {}", from.toStdString(), ownfile::ErrorText(error));
        return false;
    }
    const std::string target = NativePath(to);
    std::FILE* out = ownfile::CreateNew(target, &error);
    if (out == nullptr) {
        *failure = ownfile::AlreadyExists(error)
                       ? QStringLiteral("a file of that name is already in the capture folder")
                       : QStringLiteral("the copy could not be made: %1")
                             .arg(QString::fromStdString(ownfile::ErrorText(error)));
        MLOGW("not copied to {}: {}", to.toStdString(), ownfile::ErrorText(error));
        std::fclose(in);
        return false;
    }
    char buffer[64 * 1024];
    bool ok = true;
    size_t got = 0;
    while (ok && (got = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
        ok = std::fwrite(buffer, 1, got, out) == got;
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        *failure = QStringLiteral("the copy could not be written");
        MLOGW("copy of {} to {} failed", from.toStdString(), to.toStdString());
        QFile::remove(to);
    }
    return ok;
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

    // The sender's own files only: what a link leads to could be anything of this user's,
    // and the capture gets shared.
    QFileInfoList files = source_dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks);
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
        // Never overwrites: a name already there fails.
        QString failure;
        const bool ok = CopyOwnFile(from, to, &failure);
        if (ok) {
            ++copied;
            report_(Tr("Copied file %1 to %2").arg(from, to));
        } else {
            report_(Tr("Failed to copy file %1 to %2").arg(from, to));
            report_(Tr("Cause: %1").arg(failure));
        }
        if (on_copy) {
            on_copy(from, QStringLiteral("Castorly/") + file.fileName(), failure);
        }
    }
    return Outcome::Copied;
}
