/*
 * Records the steps of one capture in memory and writes them as a JSON manifest into the capture
 * folder. Begin resets the address, start time and step list, and each Add call passes its result
 * word into Append. Append turns an FTP failure into its name and system text and, for a step that
 * names a saved file, opens that file to record its size and SHA-256. Write then emits the header
 * and every step in the order they were added, writing optional keys only when they are non-empty.
 * Begin must come first in each capture, because nothing else clears the steps or the start time.
 */
#include "cpp/logget/capture_manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include "cpp/common/app_log.h"
#include "cpp/common/native_path.h"
#include "cpp/common/own_file.h"

namespace {

// Converting to a fixed offset equal to the local one makes the ISO text name its UTC offset, and
// milliseconds are kept.
QString IsoTime(const QDateTime& t)
{
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// nlohmann::json stores std::string, so every QString goes in as UTF-8 bytes.
std::string Utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

}  // namespace

void CaptureManifest::Begin(const QString& dongle_address)
{
    dongle_address_ = dongle_address;
    start_ = QDateTime::currentDateTime();
    steps_.clear();
}

void CaptureManifest::AddDone(const QString& kind, const QString& what, qint64 duration_ms)
{
    Append(kind, what, "ok", duration_ms, QString());
}

void CaptureManifest::AddSaved(const QString& kind, const QString& what, qint64 duration_ms, const QString& folder,
                               const QString& saved_as)
{
    Append(kind, what, "ok", duration_ms, QString(), folder, saved_as);
}

void CaptureManifest::AddFailed(const QString& kind, const QString& what, qint64 duration_ms, const QString& note,
                                const FtpFailure& ftp, const QString& folder, const QString& saved_as)
{
    Append(kind, what, "failed", duration_ms, note, folder, saved_as, ftp);
}

void CaptureManifest::AddSkipped(const QString& kind, const QString& what, const QString& note, qint64 duration_ms)
{
    Append(kind, what, "skipped", duration_ms, note);
}

void CaptureManifest::AddCut(const QString& kind, const QString& what, qint64 duration_ms, const QString& note,
                             const QString& folder, const QString& saved_as, const FtpFailure& ftp)
{
    Append(kind, what, "cut", duration_ms, note, folder, saved_as, ftp);
}

void CaptureManifest::Append(const QString& kind, const QString& what, const char* result, qint64 duration_ms,
                             const QString& note, const QString& folder, const QString& saved_as, const FtpFailure& ftp)
{
    // Size starts at -1, with no saved name or digest. These are filled in only when the saved
    // file can really be opened below, so a step whose file is gone or unreadable is written
    // without saved_as, size or sha256.
    Step step{kind, what, QLatin1String(result), duration_ms, note, QString(), -1, QString(), QString(), QString()};
    // With kNone, ftp_error and system_error stay empty and Write leaves both keys out.
    if (ftp.error != FtpError::kNone) {
        step.ftp_error = QLatin1String(FtpErrorName(ftp.error));
        step.system_error = QString::fromStdString(ftp.system_error);
    }
    // What was saved is read only as the regular file it was saved as.
    std::FILE* saved = saved_as.isEmpty() ? nullptr : ownfile::OpenForRead(NativePath(QDir(folder).filePath(saved_as)));
    QFile file;
    // When QFile cannot take over the handle, it is closed here by hand and the step records no
    // file.
    if (saved != nullptr && !file.open(saved, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        std::fclose(saved);
    } else if (saved != nullptr) {
        // The digest and the size both come from the same open handle, so both describe the file
        // as it stood when the step was added.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        step.saved_as = saved_as;
        step.size = file.size();
        step.sha256 = QString::fromLatin1(hash.result().toHex());
    }
    // Steps keep the order of the Add calls, which is also the order in which Summarize lists
    // failures.
    steps_.append(step);
}

bool CaptureManifest::Write(const QString& folder) const
{
    // ordered_json keeps keys in insertion order: first the header fields, then one object per
    // step. "ended" is taken at each call, so every Write stamps a new end time.
    nlohmann::ordered_json doc;
    doc["program"] = "Marlix";
    doc["version"] = MARLIX_VERSION;
    doc["dongle_address"] = Utf8(dongle_address_);
    doc["started"] = Utf8(IsoTime(start_));
    doc["ended"] = Utf8(IsoTime(QDateTime::currentDateTime()));
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const Step& s : steps_) {
        nlohmann::ordered_json j;
        j["kind"] = Utf8(s.kind);
        j["what"] = Utf8(s.what);
        j["result"] = Utf8(s.result);
        j["duration_ms"] = s.duration_ms;
        if (!s.note.isEmpty()) {
            j["note"] = Utf8(s.note);
        }
        // size and sha256 are written only together with saved_as, so a step whose file could not
        // be read has none of the three.
        if (!s.saved_as.isEmpty()) {
            j["saved_as"] = Utf8(s.saved_as);
            j["size"] = s.size;
            j["sha256"] = Utf8(s.sha256);
        }
        if (!s.ftp_error.isEmpty()) {
            j["ftp_error"] = Utf8(s.ftp_error);
        }
        if (!s.system_error.isEmpty()) {
            j["system_error"] = Utf8(s.system_error);
        }
        steps.push_back(j);
    }
    doc["steps"] = steps;
    // Bytes that are not UTF-8 (a remote name, a command) must not break the file.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    const QString path = QDir(folder).filePath(QLatin1String(kFileName));
    // Written as a new file renamed into place, which replaces what is there; but something
    // that is no regular file under the name was not made by us, and is left as it is.
    int error = 0;
    // Only a missing name or a regular file may be replaced. Anything else makes Write log the
    // kind it found and return false.
    const ownfile::Kind kind = ownfile::KindOf(NativePath(path), &error);
    if (kind != ownfile::Kind::Missing && kind != ownfile::Kind::Regular) {
        MLOGE("cannot write the capture manifest {}: it is {}", path.toStdString(), ownfile::KindText(kind));
        return false;
    }
    // QSaveFile writes to a temporary file, and commit renames it over the target, so a failed
    // write or commit leaves any earlier manifest as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), static_cast<qint64>(text.size())) < 0
        || !out.commit()) {
        MLOGE("cannot write the capture manifest in {}: {}", folder.toStdString(), out.errorString().toStdString());
        return false;
    }
    return true;
}
