#include "cpp/logget/capture_archive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <nlohmann/json.hpp>

#include "cpp/common/app_log.h"
#include "cpp/logget/capture_manifest.h"
#include "cpp/logget/secret_redactor.h"

namespace {

using Result = CaptureArchive::Result;

QString Tr(const char* text)
{
    return QCoreApplication::translate("Logget", text);
}

// Regular files below the folder, relative to it and sorted; links are left
// out, since they may point anywhere.
bool ListFiles(const QDir& folder, QStringList* files, QString* error)
{
    qint64 total = 0;
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile()) {
            continue;
        }
        total += info.size();
        if (files->size() >= CaptureArchive::kMaxFiles || total > CaptureArchive::kMaxBytes) {
            *error = QStringLiteral("the folder holds more than %1 files or %2 bytes")
                         .arg(CaptureArchive::kMaxFiles)
                         .arg(CaptureArchive::kMaxBytes);
            return false;
        }
        *files << folder.relativeFilePath(info.filePath());
    }
    files->sort();
    return true;
}

// Creates the first free name of base.zip, base_2.zip, ... (O_EXCL, so a
// concurrent share cannot take the same one); the names passed over go to kept.
QString ReserveArchive(const QString& base, QStringList* kept, QString* error)
{
    for (int n = 1; n <= CaptureArchive::kMaxSuffix; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".zip") : QStringLiteral("%1_%2.zip").arg(base).arg(n);
        QFile file(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return name;
        }
        if (!QFileInfo::exists(name)) {
            *error = QStringLiteral("cannot create %1: %2").arg(name, file.errorString());
            return QString();
        }
        *kept << name;
    }
    *error = QStringLiteral("%1.zip and %2 numbered archives beside it exist already")
                 .arg(base)
                 .arg(CaptureArchive::kMaxSuffix - 1);
    return QString();
}

// The redacted copy of a text file, written to `to`, piece by piece.
bool RedactFile(QFile* from, const QString& to, SecretRedactor* redactor, QString* error)
{
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(to, out.errorString());
        return false;
    }
    while (!from->atEnd()) {
        const QByteArray piece = from->readLine(CaptureArchive::kMaxLine);
        if (piece.isEmpty() && from->error() != QFileDevice::NoError) {
            *error = QStringLiteral("cannot read %1: %2").arg(from->fileName(), from->errorString());
            return false;
        }
        const std::string redacted = redactor->RedactLine(std::string_view(piece.constData(), piece.size()));
        if (out.write(redacted.data(), static_cast<qint64>(redacted.size())) != static_cast<qint64>(redacted.size())) {
            *error = QStringLiteral("cannot write %1: %2").arg(to, out.errorString());
            return false;
        }
    }
    return true;
}

// The capture's manifest (as written, keys in their order), or a stand-in
// when the folder has none, with what sharing did.
std::string SharedManifest(const QDir& folder, const Result& result)
{
    nlohmann::ordered_json doc;
    QFile file(folder.filePath(QLatin1String(CaptureManifest::kFileName)));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        doc = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    }
    if (!doc.is_object()) {
        doc = nlohmann::ordered_json::object();
        doc["program"] = "Marlix";
        doc["version"] = MARLIX_VERSION;
        doc["note"] = "the capture folder has no readable manifest.json (a capture that was cut off)";
    }
    nlohmann::ordered_json redacted = nlohmann::ordered_json::object();
    for (const auto& file_counts : result.redacted) {
        nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
        for (const auto& kind : file_counts.second) {
            kinds[kind.first] = kind.second;
        }
        redacted[file_counts.first.toUtf8().toStdString()] = kinds;
    }
    nlohmann::ordered_json shared;
    const QDateTime now = QDateTime::currentDateTime();
    shared["archived"] = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
    shared["by_version"] = MARLIX_VERSION;
    shared["note"] =
        "secret values are replaced by <removed> in the files listed under redacted; sizes and SHA-256 "
        "of the steps describe the files as captured";
    shared["redacted"] = redacted;
    doc["shared"] = shared;
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool AddSource(zip_t* zip, const QString& entry, zip_source_t* source, const QDateTime& mtime, QString* error)
{
    if (source == nullptr) {
        *error = QStringLiteral("%1: %2").arg(entry, QString::fromUtf8(zip_strerror(zip)));
        return false;
    }
    const zip_int64_t index = zip_file_add(zip, entry.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        *error = QStringLiteral("%1: %2").arg(entry, QString::fromUtf8(zip_strerror(zip)));
        return false;
    }
    if (mtime.isValid()) {
        zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), static_cast<time_t>(mtime.toSecsSinceEpoch()), 0);
    }
    return true;
}

// Fills the open archive; the sources are read when the archive is closed,
// so `scratch` and `manifest` must live until then.
bool Fill(zip_t* zip, const QDir& folder, const QStringList& files, const QTemporaryDir& scratch, std::string* manifest,
          Result* result)
{
    const QString top = QFileInfo(folder.path()).fileName() + QLatin1Char('/');
    for (int i = 0; i < files.size(); ++i) {
        const QString& rel = files[i];
        if (rel == QLatin1String(CaptureManifest::kFileName)) {
            continue;
        }
        QFile in(folder.filePath(rel));
        if (!in.open(QIODevice::ReadOnly)) {
            result->error = QStringLiteral("cannot read %1: %2").arg(in.fileName(), in.errorString());
            return false;
        }
        const QDateTime mtime = QFileInfo(in).lastModified();
        const QByteArray head = in.peek(SecretRedactor::kBinaryProbe);
        QString source_path = in.fileName();
        if (!SecretRedactor::LooksBinary(std::string_view(head.constData(), head.size()))) {
            SecretRedactor redactor;
            source_path = scratch.filePath(QString::number(i));
            if (!RedactFile(&in, source_path, &redactor, &result->error)) {
                return false;
            }
            if (redactor.Total() > 0) {
                result->redacted[rel] = redactor.Counts();
            }
        }
        if (!AddSource(zip, top + rel, zip_source_file(zip, QFile::encodeName(source_path).constData(), 0, -1), mtime,
                       &result->error)) {
            return false;
        }
        ++result->files;
    }
    *manifest = SharedManifest(folder, *result);
    return AddSource(zip, top + QLatin1String(CaptureManifest::kFileName),
                     zip_source_buffer(zip, manifest->data(), manifest->size(), 0), QDateTime::currentDateTime(),
                     &result->error);
}

}  // namespace

CaptureArchive::Result CaptureArchive::Write(const QString& folder_path)
{
    Result result;
    const QFileInfo info(QDir::cleanPath(folder_path));
    if (!info.isDir()) {
        result.error = QStringLiteral("%1 is not a capture folder").arg(folder_path);
        return result;
    }
    const QDir folder(info.absoluteFilePath());
    QStringList files;
    if (!ListFiles(folder, &files, &result.error)) {
        return result;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        result.error = QStringLiteral("no temporary folder: %1").arg(scratch.errorString());
        return result;
    }
    const QString archive = ReserveArchive(info.absoluteFilePath(), &result.kept, &result.error);
    if (archive.isEmpty()) {
        return result;
    }
    int zip_error = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error);
    if (zip == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, zip_error);
        result.error = QStringLiteral("cannot open %1: %2").arg(archive, QString::fromUtf8(zip_error_strerror(&e)));
        zip_error_fini(&e);
        QFile::remove(archive);
        return result;
    }
    std::string manifest;
    bool ok = Fill(zip, folder, files, scratch, &manifest, &result);
    if (ok && zip_close(zip) != 0) {
        result.error = QStringLiteral("cannot write %1: %2").arg(archive, QString::fromUtf8(zip_strerror(zip)));
        ok = false;
    }
    if (!ok) {
        zip_discard(zip);
        // Only the name we reserved: nothing of someone else's goes.
        QFile::remove(archive);
        MLOGE("sharing {} failed: {}", folder.path().toStdString(), result.error.toStdString());
        return result;
    }
    result.ok = true;
    result.archive = archive;
    MLOGI("shared {} as {}", folder.path().toStdString(), archive.toStdString());
    return result;
}

QStringList CaptureArchive::Describe(const Result& result)
{
    if (!result.ok) {
        return {Tr("Failed to share the capture: %1").arg(result.error)};
    }
    QStringList lines;
    for (const QString& kept : result.kept) {
        lines << Tr("%1 is already there and was kept").arg(QFileInfo(kept).fileName());
    }
    if (result.redacted.empty()) {
        lines << Tr("No secrets found to remove");
    }
    for (const auto& file_counts : result.redacted) {
        QStringList kinds;
        for (const auto& kind : file_counts.second) {
            kinds << QStringLiteral("%1 %2").arg(QString::fromStdString(kind.first)).arg(kind.second);
        }
        lines << Tr("Secrets removed from %1: %2").arg(file_counts.first, kinds.join(QStringLiteral(", ")));
    }
    lines << Tr("Shared capture saved as %1").arg(result.archive);
    return lines;
}
