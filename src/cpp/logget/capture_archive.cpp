/*
 * Writes a capture folder's shareable zip in stages. Write checks the folder and case id, removes
 * stale temporary files, lists the files, then has Survey read each file once through
 * SharedFileReader to decide what goes in, what is redacted or masked, and what is left out.
 * SharedManifest builds the archive's manifest from those counts. Each kept file is then added as
 * a FileSource whose callback reopens and rereads it only when libzip writes the entry inside
 * zip_close, checked against its survey. The zip goes to an ArchiveOutput temporary file, is
 * hashed, then committed under a free name, and Describe turns the Result into the user's lines.
 */
#include "cpp/logget/capture_archive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "cpp/common/app_log.h"
#include "cpp/common/utf8_text.h"
#include "cpp/logget/archive_output.h"
#include "cpp/logget/capture_files.h"
#include "cpp/logget/capture_manifest.h"
#include "cpp/logget/mask_tokens.h"
#include "cpp/logget/secret_redactor.h"
#include "cpp/logget/shared_file_reader.h"

namespace {

using Result = CaptureArchive::Result;
using Outcome = SharedFileReader::Outcome;

// Applied by AddSource to every entry, the manifest included.
constexpr zip_uint32_t kDeflateLevel = 6;

QString Tr(const char* text)
{
    return QCoreApplication::translate("Logget", text);
}

// A null pointer means the share cannot be cancelled; otherwise the flag is only read, never
// cleared.
bool Cancelled(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

// A file of the capture that goes into the archive.
struct Entry {
    capturefiles::File file;
    QString shown;  // its path as the manifest and the page show it
    // The first read's outcome; FileSource hands it to SharedFileReader::Expect so the second
    // read, while libzip writes, is checked against it.
    Outcome survey;
};

// Used as the key of every per-file map in Result and in error texts, so the manifest, the page
// and errors name a file the same way.
QString Shown(const std::string& path)
{
    return QString::fromStdString(utf8text::Printable(path));
}

// Opens folder/path for reading, never through a link.
std::unique_ptr<QFile> OpenCaptureFile(const std::string& folder, const std::string& path, QString* error)
{
    std::string why;
    // The descriptor is given to QFile with AutoCloseHandle, so closing or destroying the QFile
    // closes it.
    const int fd = capturefiles::OpenFile(folder, path, &why);
    if (fd < 0) {
        *error = QString::fromStdString(utf8text::Printable(why));
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = QStringLiteral("cannot read %1: %2").arg(Shown(path), file->errorString());
        return nullptr;
    }
    return file;
}

// The libzip source of one file: read through SharedFileReader when libzip
// writes the entry, checked against the survey.
struct FileSource {
    // Allocated with new in Write; once zip_source_function_create succeeds, libzip owns it and
    // the ZIP_SOURCE_FREE command deletes it.
    std::string folder;
    Entry entry;
    MaskTokens* tokens;
    const std::atomic<bool>* cancel;
    // Shared by all sources of one share; only the first message is kept, so a failed zip_close
    // can name the file that caused it rather than libzip's generic text.
    QString* failure;  // the first file that failed, and why
    std::unique_ptr<QFile> file;
    std::unique_ptr<SharedFileReader> reader;
    zip_error_t error;

    // Returning -1 makes libzip fail the command; the code is ZIP_ER_CANCELLED when the flag is
    // set, so a cancel is told apart from a read error.
    zip_int64_t Fail(const QString& why)
    {
        if (failure->isEmpty()) {
            *failure = QStringLiteral("%1: %2").arg(entry.shown, why);
        }
        zip_error_set(&error, Cancelled(cancel) ? ZIP_ER_CANCELLED : ZIP_ER_READ, 0);
        return -1;
    }

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* s = static_cast<FileSource*>(self);
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS:
                // Only the readable commands and SUPPORTS itself are announced; anything else
                // reaches default and fails with ZIP_ER_OPNOTSUPP.
                return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SUPPORTS);
            case ZIP_SOURCE_OPEN: {
                QString why;
                // Opened here, not when the source is made, so a descriptor is held only between
                // OPEN and CLOSE of this entry.
                s->file = OpenCaptureFile(s->folder, s->entry.file.path, &why);
                if (!s->file) {
                    return s->Fail(why);
                }
                s->reader = std::make_unique<SharedFileReader>(s->file.get(), s->tokens, s->cancel);
                s->reader->Expect(s->entry.survey);
                return 0;
            }
            case ZIP_SOURCE_READ: {
                const qint64 n = s->reader->Read(static_cast<char*>(data), static_cast<qint64>(len));
                // A negative Read, including one that does not match the survey, becomes Fail with
                // the reader's own error text.
                return n < 0 ? s->Fail(s->reader->Error()) : n;
            }
            case ZIP_SOURCE_CLOSE:
                // The reader is dropped before the file, since it was built on a raw pointer to
                // that QFile.
                s->reader.reset();
                s->file.reset();
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
                if (st == nullptr) {
                    return -1;
                }
                zip_stat_init(st);
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                // The size comes from the survey, not from the listing's File::size.
                st->size = static_cast<zip_uint64_t>(s->entry.survey.size);
                st->mtime = static_cast<time_t>(s->entry.file.mtime);
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
            case ZIP_SOURCE_FREE:
                // The error is finished before delete, since it lives inside the object being
                // freed.
                zip_error_fini(&s->error);
                delete s;
                return 0;
            default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

// The capture's manifest (as written, keys in their order) read like the
// files (it names the dongle's address), or a stand-in when the folder has
// none, with what sharing did.
std::string SharedManifest(const QString& folder, const CaptureArchive::Options& options, MaskTokens* masks,
                           const Result& result)
{
    nlohmann::ordered_json doc;
    QFile file(folder + QLatin1Char('/') + QLatin1String(CaptureManifest::kFileName));
    if (!QFileInfo(file).isSymLink() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.read(SharedFileReader::kMaxLine);
        doc = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (doc.is_object()) {
            SecretRedactor redactor(masks);
            const std::string text = redactor.Redact(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
            doc = nlohmann::ordered_json::parse(text, nullptr, false);
        }
    }
    if (!doc.is_object()) {
        doc = nlohmann::ordered_json::object();
        doc["program"] = "Marlix";
        doc["version"] = MARLIX_VERSION;
        doc["note"] = "the capture folder has no readable manifest.json (a capture that was cut off)";
    }
    // Keys follow std::map order, so files and kinds appear sorted, e.g. {"a.log": {"password":
    // 2}}.
    const auto per_file = [](const std::map<QString, std::map<std::string, int>>& counts) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& file_counts : counts) {
            nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
            for (const auto& kind : file_counts.second) {
                kinds[kind.first] = kind.second;
            }
            out[file_counts.first.toUtf8().toStdString()] = kinds;
        }
        return out;
    };
    nlohmann::ordered_json left_out = nlohmann::ordered_json::object();
    for (const auto& file : result.left_out) {
        left_out[file.first.toUtf8().toStdString()] = file.second.toUtf8().toStdString();
    }
    nlohmann::ordered_json shared;
    const QDateTime now = QDateTime::currentDateTime();
    // Converting to a fixed offset makes the ISO string carry the UTC offset explicitly.
    shared["archived"] = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
    shared["by_version"] = MARLIX_VERSION;
    std::string note =
        "secret values are replaced by <removed> in the files listed under redacted; the files listed under "
        "left_out are not in the archive, as they cannot be scanned with confidence; sizes and SHA-256 of the "
        "steps describe the files as captured";
    if (options.mask) {
        note +=
            "; SSIDs, serial numbers, MAC and IPv4 addresses are replaced by tokens such as <ssid-1> (counted "
            "under masked), whose map stays with the sender";
    }
    shared["note"] = note;
    if (!options.case_id.isEmpty()) {
        shared["case"] = options.case_id.toStdString();
    }
    shared["redacted"] = per_file(result.redacted);
    if (options.mask) {
        shared["masked"] = per_file(result.masked);
    }
    shared["left_out"] = left_out;
    doc["shared"] = shared;
    // Invalid UTF-8 in any string is replaced instead of throwing, so dumping never fails.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A null source is reported as a failure here; the source is freed only when zip_file_add rejects
// it, as libzip owns it once added.
bool AddSource(zip_t* zip, const std::string& name, bool utf8, zip_source_t* source, time_t mtime, QString* error)
{
    if (source == nullptr) {
        *error = QStringLiteral("%1: %2").arg(Shown(name), QString::fromUtf8(zip_strerror(zip)));
        return false;
    }
    // A name that is not UTF-8 goes in as its bytes, without the UTF-8 flag.
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        *error = QStringLiteral("%1: %2").arg(Shown(name), QString::fromUtf8(zip_strerror(zip)));
        return false;
    }
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), mtime, 0);
    // libzip deflates at level 9 by default: on logs two and a half times the
    // time of level 6 for 4 % less.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel);
    return true;
}

// Needed when zip_open_from_source fails, since there is then no zip_t whose zip_strerror could
// describe it.
QString ZipOpenError(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

// Reads every file once: what goes in and how, what stays out.
bool Survey(const std::string& folder, const std::vector<capturefiles::File>& files, MaskTokens* tokens,
            const std::atomic<bool>* cancel, std::vector<Entry>* entries, Result* result)
{
    for (const capturefiles::File& f : files) {
        // The capture's own manifest never becomes an entry, so result.files never counts it.
        if (f.path == CaptureManifest::kFileName) {
            continue;  // replaced by the shared manifest
        }
        Entry entry{f, Shown(f.path), Outcome()};
        // A file that cannot be opened stops the whole share, unlike one the reader decides to
        // leave out.
        std::unique_ptr<QFile> file = OpenCaptureFile(folder, f.path, &result->error);
        if (!file) {
            return false;
        }
        SharedFileReader reader(file.get(), tokens, cancel);
        if (!reader.Survey(&entry.survey)) {
            result->error = Cancelled(cancel) ? QStringLiteral("cancelled")
                                              : QStringLiteral("%1: %2").arg(entry.shown, reader.Error());
            return false;
        }
        // Left-out files get only their reason in the result and never an Entry, so they are not
        // read again.
        if (entry.survey.verdict == SharedFileReader::Verdict::kLeftOut) {
            result->left_out[entry.shown] = entry.survey.why;
            continue;
        }
        if (!entry.survey.counts.empty()) {
            result->redacted[entry.shown] = entry.survey.counts;
        }
        if (!entry.survey.masked.empty()) {
            result->masked[entry.shown] = entry.survey.masked;
        }
        entries->push_back(entry);
    }
    return true;
}

}  // namespace

bool CaptureArchive::CheckCaseId(const QString& id, QString* why)
{
    const auto letter_or_digit = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
               || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    };
    // Once ok is false it stays false through the loop: "CASE-42.a" passes, "-abc" fails on its
    // first character, "a b" on the space, 65 characters on length; letters are ASCII only.
    bool ok = !id.isEmpty() && id.size() <= kMaxCaseId && letter_or_digit(id[0]);
    for (const QChar c : id) {
        ok = ok && (letter_or_digit(c) || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'));
    }
    if (!ok) {
        *why = QStringLiteral(
                   "a case id is 1 to %1 letters, digits, \"-\", \"_\" or \".\", starting with a letter or "
                   "digit: %2")
                   .arg(kMaxCaseId)
                   .arg(id);
    }
    return ok;
}

CaptureArchive::Result CaptureArchive::Write(const QString& folder_path, const Options& options)
{
    Result result;
    // Cleaning first drops a trailing slash, so "cap/" yields the name "cap" instead of an empty
    // one.
    const QFileInfo info(QDir::cleanPath(folder_path));
    if (!info.isDir()) {
        result.error = QStringLiteral("%1 is not a capture folder").arg(folder_path);
        return result;
    }
    if (!options.case_id.isEmpty() && !CheckCaseId(options.case_id, &result.error)) {
        return result;
    }
    const QString folder = info.absoluteFilePath();
    const QString dir = info.absolutePath();
    const QString name = info.fileName();
    const std::string native_folder = folder.toUtf8().toStdString();
    // Whatever step failed, a set cancel flag turns the error into "cancelled"; the lambda logs
    // and returns a copy of result.
    const auto failed = [&result, &options, &folder]() {
        result.cancelled = Cancelled(options.cancel);
        if (result.cancelled) {
            result.error = QStringLiteral("cancelled");
        }
        MLOGE("sharing {} failed: {}", folder.toStdString(), result.error.toStdString());
        return result;
    };

    // Done before anything can fail, so Describe lists what was removed even when the share itself
    // fails.
    result.removed = ArchiveOutput::RemoveStale(dir, name);
    std::vector<capturefiles::File> files;
    std::string why;
    if (!capturefiles::ListFiles(native_folder, kMaxFiles, static_cast<std::uint64_t>(kMaxBytes), &files, &why)) {
        result.error = QString::fromStdString(utf8text::Printable(why));
        return failed();
    }
    MaskTokens tokens;
    // Without mask the reader and redactor get no token table; tokens still exists but its map is
    // passed to Commit only with mask.
    MaskTokens* masks = options.mask ? &tokens : nullptr;
    std::vector<Entry> entries;
    if (!Survey(native_folder, files, masks, options.cancel, &entries, &result)) {
        return failed();
    }
    // Built after Survey because it needs the counts, and read with the same masks so values in
    // the manifest get the same tokens as in the files.
    const std::string manifest = SharedManifest(folder, options, masks, result);
    tokens.Freeze();

    ArchiveOutput output(dir, name);
    if (!output.Create(&result.error)) {
        return failed();
    }
    zip_error_t open_error;
    zip_error_init(&open_error);
    // If zip_open_from_source fails, the source is freed below; if it succeeds, the zip owns it.
    zip_source_t* target = output.Source(&open_error);
    zip_t* zip = target == nullptr ? nullptr : zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &open_error);
    if (zip == nullptr) {
        result.error = QStringLiteral("cannot start %1: %2")
                           .arg(output.TemporaryPath(), ZipOpenError(zip_error_code_zip(&open_error)));
        zip_error_fini(&open_error);
        if (target != nullptr) {
            zip_source_free(target);
        }
        return failed();
    }
    zip_error_fini(&open_error);
    // libzip polls this while writing, so a cancel can stop zip_close in the middle of an entry.
    if (options.cancel != nullptr) {
        zip_register_cancel_callback_with_state(
            zip, [](zip_t*, void* cancel) { return static_cast<std::atomic<bool>*>(cancel)->load() ? 1 : 0; }, nullptr,
            const_cast<std::atomic<bool>*>(options.cancel));
    }

    // Every entry sits under the folder's own name, e.g. "cap1/logs/a.log".
    const std::string top = name.toUtf8().toStdString() + "/";
    QString failure;
    bool ok = true;
    for (const Entry& e : entries) {
        auto* source = new FileSource{native_folder, e, masks, options.cancel, &failure, nullptr, nullptr, {}};
        zip_error_init(&source->error);
        zip_error_t create_error;
        zip_error_init(&create_error);
        zip_source_t* s = zip_source_function_create(&FileSource::Callback, source, &create_error);
        zip_error_fini(&create_error);
        // The null source is still passed to AddSource, which turns it into the error that stops
        // the loop.
        if (s == nullptr) {
            zip_error_fini(&source->error);
            delete source;
        }
        if (!AddSource(zip, top + e.file.path, utf8text::IsUtf8(e.file.path), s, static_cast<time_t>(e.file.mtime),
                       &result.error)) {
            ok = false;
            break;
        }
        ++result.files;
    }
    // The buffer is not copied or freed by libzip (last argument 0), so manifest must outlive
    // zip_close; it does as a local of Write.
    ok = ok
         && AddSource(zip, top + CaptureManifest::kFileName, true,
                      zip_source_buffer(zip, manifest.data(), manifest.size(), 0),
                      static_cast<time_t>(QDateTime::currentSecsSinceEpoch()), &result.error);
    // The files are actually read here, in zip_close, so a FileSource failure surfaces now and its
    // message takes precedence.
    if (ok && zip_close(zip) != 0) {
        result.error = !failure.isEmpty() ? failure
                                          : QStringLiteral("cannot write %1: %2")
                                                .arg(output.TemporaryPath(), QString::fromUtf8(zip_strerror(zip)));
        ok = false;
    }
    if (!ok) {
        // Nothing is written; the temporary file is left for ArchiveOutput's destructor to remove.
        zip_discard(zip);
        return failed();
    }
    // The hash is of the temporary file, before it gets its final name.
    if (!output.Sha256(options.cancel, &result.sha256, &result.error)) {
        return failed();
    }
    // E.g. dir "/logs", name "cap1", case "X9" gives "/logs/cap1_case-X9", from which Commit tries
    // .zip, then _2.zip and on.
    const QString base = dir + QLatin1Char('/') + name
                         + (options.case_id.isEmpty() ? QString() : QStringLiteral("_case-") + options.case_id);
    const std::string token_map = tokens.ToJson();
    if (!output.Commit(base, options.mask ? &token_map : nullptr, &result.archive, &result.token_map, &result.kept,
                       &result.error)) {
        return failed();
    }
    result.ok = true;
    MLOGI("shared {} as {}", folder.toStdString(), result.archive.toStdString());
    return result;
}

QStringList CaptureArchive::Describe(const Result& result)
{
    QStringList lines;
    // Removed files are listed first, even for a cancelled or failed share.
    for (const QString& removed : result.removed) {
        lines << Tr("Removed %1, left behind by a share that was cut off").arg(removed);
    }
    if (result.cancelled) {
        lines << Tr("Share cancelled, no archive was saved");
        return lines;
    }
    if (!result.ok) {
        lines << Tr("Failed to share the capture: %1").arg(result.error);
        return lines;
    }
    // Only the file name of each kept archive is shown, not its full path.
    for (const QString& kept : result.kept) {
        lines << Tr("%1 is already there and was kept").arg(QFileInfo(kept).fileName());
    }
    for (const auto& file : result.left_out) {
        lines << Tr("Left out of the archive: %1 (%2)").arg(file.first, file.second);
    }
    if (result.redacted.empty()) {
        lines << Tr("No secrets found to remove");
    }
    // E.g. {"password": 2, "token": 1} gives "password 2, token 1".
    const auto kinds = [](const std::map<std::string, int>& counts) {
        QStringList out;
        for (const auto& kind : counts) {
            out << QStringLiteral("%1 %2").arg(QString::fromStdString(kind.first)).arg(kind.second);
        }
        return out.join(QStringLiteral(", "));
    };
    for (const auto& file_counts : result.redacted) {
        lines << Tr("Secrets removed from %1: %2").arg(file_counts.first, kinds(file_counts.second));
    }
    for (const auto& file_counts : result.masked) {
        lines << Tr("Masked in %1: %2").arg(file_counts.first, kinds(file_counts.second));
    }
    if (!result.token_map.isEmpty()) {
        lines << Tr("Token map, to keep and not to send: %1").arg(result.token_map);
    }
    lines << Tr("Shared capture saved as %1").arg(result.archive);
    lines << Tr("SHA-256: %1").arg(result.sha256);
    return lines;
}
