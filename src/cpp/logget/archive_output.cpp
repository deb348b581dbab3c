/*
 * Builds a zip archive in a temporary file and then gives it a final name. libzip writes through
 * Source, whose Command serves its stat, read and write requests on file_. Sha256 reads the
 * finished bytes back, and Commit renames the file to the first free numbered name, optionally
 * with a token map beside it. The destructor removes the temporary file unless Commit succeeded,
 * and RemoveStale deletes those left by dead processes of this machine.
 */
#include "cpp/logget/archive_output.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>

#include "cpp/logget/capture_files.h"

namespace {

constexpr qint64 kHashChunk = 1 << 20;

// Which machine left a temporary file: a process id means something only there.
QString HostTag()
{
    // The first 8 hex digits of the SHA-256 of the host name, which keeps the host name itself out
    // of file names.
    return QString::fromLatin1(
        QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

QRegularExpression TemporaryName(const QString& folder_name)
{
    // Matches names the constructor builds, such as logs.sharing-1a2b3c4d-4242-00ff10aa.tmp, and
    // captures the host tag and the process id. The folder name is escaped so that its dots match
    // literally.
    return QRegularExpression(QStringLiteral("^%1\\.sharing-([0-9a-f]{8})-([0-9]{1,10})-[0-9a-f]{8}\\.tmp$")
                                  .arg(QRegularExpression::escape(folder_name)));
}

// A name is taken by anything there, a dangling link included.
bool Taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

ArchiveOutput::ArchiveOutput(const QString& dir, const QString& folder_name)
    : temporary_(QStringLiteral("%1/%2.sharing-%3-%4-%5.tmp")
                     .arg(dir, folder_name, HostTag())
                     .arg(QCoreApplication::applicationPid())
                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
{
    zip_error_init(&error_);
}

ArchiveOutput::~ArchiveOutput()
{
    if (file_.isOpen()) {
        file_.close();
    }
    // An empty file name means Create failed or was never called, so this object made no temporary
    // file to remove.
    if (!committed_ && !file_.fileName().isEmpty()) {
        QFile::remove(temporary_);
    }
    zip_error_fini(&error_);
}

bool ArchiveOutput::Create(QString* error)
{
    file_.setFileName(temporary_);
    // O_EXCL: a name that exists, a link included, is never opened.
    if (!file_.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        *error = QStringLiteral("cannot create %1: %2").arg(temporary_, file_.errorString());
        // Cleared so that the destructor does not remove a file of that name that this object
        // never created.
        file_.setFileName(QString());
        return false;
    }
    return true;
}

zip_source_t* ArchiveOutput::Source(zip_error_t* error)
{
    return zip_source_function_create(&ArchiveOutput::Callback, this, error);
}

zip_int64_t ArchiveOutput::Callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    return static_cast<ArchiveOutput*>(self)->Command(data, len, cmd);
}

zip_int64_t ArchiveOutput::Command(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    // Records the libzip code together with errno; libzip fetches both through ZIP_SOURCE_ERROR.
    const auto failed = [this](int zip_code) {
        zip_error_set(&error_, zip_code, errno);
        return zip_int64_t(-1);
    };
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT: {
            // Nothing there yet: libzip starts a new archive.
            if (!written_) {
                zip_error_set(&error_, ZIP_ER_READ, ENOENT);
                return -1;
            }
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
            if (st == nullptr) {
                return -1;
            }
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE;
            st->size = static_cast<zip_uint64_t>(file_.size());
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_CLOSE: return 0;
        // Reading keeps its own position in read_pos_ because file_ has only one offset, which
        // writes also move; each READ seeks back to it first.
        case ZIP_SOURCE_OPEN: read_pos_ = 0; return 0;
        case ZIP_SOURCE_READ: {
            if (!file_.seek(read_pos_)) {
                return failed(ZIP_ER_SEEK);
            }
            const qint64 n = file_.read(static_cast<char*>(data), static_cast<qint64>(len));
            if (n < 0) {
                return failed(ZIP_ER_READ);
            }
            read_pos_ += n;
            return n;
        }
        // The helper takes the offset and origin from data; a negative result means it has already
        // set error_.
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(
                static_cast<zip_uint64_t>(read_pos_), static_cast<zip_uint64_t>(file_.size()), data, len, &error_);
            if (to < 0) {
                return -1;
            }
            read_pos_ = to;
            return 0;
        }
        case ZIP_SOURCE_TELL: return read_pos_;
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            // Beginning, abandoning or removing a write all empty the file and clear written_, so
            // a later STAT again reports no archive.
            written_ = false;
            if (!file_.resize(0) || !file_.seek(0)) {
                return failed(ZIP_ER_WRITE);
            }
            return 0;
        case ZIP_SOURCE_WRITE: {
            const qint64 n = file_.write(static_cast<const char*>(data), static_cast<qint64>(len));
            if (n != static_cast<qint64>(len)) {
                return failed(ZIP_ER_WRITE);
            }
            return n;
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t to = zip_source_seek_compute_offset(
                static_cast<zip_uint64_t>(file_.pos()), static_cast<zip_uint64_t>(file_.size()), data, len, &error_);
            if (to < 0) {
                return -1;
            }
            if (!file_.seek(to)) {
                return failed(ZIP_ER_SEEK);
            }
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: return file_.pos();
        case ZIP_SOURCE_COMMIT_WRITE:
            if (!file_.flush()) {
                return failed(ZIP_ER_WRITE);
            }
            // Set only after a successful flush; from then on STAT reports the file's size.
            written_ = true;
            return 0;
        default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

bool ArchiveOutput::Sha256(const std::atomic<bool>* cancel, QString* hex, QString* error)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // file_ is left at the end of libzip's last write, so reading starts with a seek to 0. An
    // empty chunk before the end counts as a read error.
    if (!file_.seek(0)) {
        *error = QStringLiteral("cannot read %1: %2").arg(temporary_, file_.errorString());
        return false;
    }
    QByteArray chunk;
    while (!file_.atEnd()) {
        if (cancel != nullptr && cancel->load()) {
            *error = QStringLiteral("cancelled");
            return false;
        }
        chunk = file_.read(kHashChunk);
        if (chunk.isEmpty()) {
            *error = QStringLiteral("cannot read %1: %2").arg(temporary_, file_.errorString());
            return false;
        }
        hash.addData(chunk);
    }
    *hex = QString::fromLatin1(hash.result().toHex());
    return true;
}

bool ArchiveOutput::WriteMap(const QString& path, const std::string& content, bool* taken, QString* error)
{
    *taken = false;
    QFile map(path);
    // NewOnly never overwrites. When opening fails, taken tells Commit whether the name was
    // occupied, in which case Commit moves on to the next number instead of failing.
    if (!map.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *taken = Taken(path);
        *error = QStringLiteral("cannot create %1: %2").arg(path, map.errorString());
        return false;
    }
    if (map.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size())
        || !map.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, map.errorString());
        map.close();
        QFile::remove(path);
        return false;
    }
    map.close();
    return true;
}

bool ArchiveOutput::Commit(const QString& base, const std::string* token_map, QString* archive, QString* map,
                           QStringList* kept, QString* error)
{
    // Closed, but its name stays set, so a failed Commit still leaves the temporary file for the
    // destructor to remove.
    file_.close();
    for (int n = 1; n <= kMaxSuffix; ++n) {
        // Tried in order: base.zip, then base_2.zip up to base_<kMaxSuffix>.zip. With base "out",
        // the second try is out_2.zip, with its map out_2.tokens.json.
        const QString stem = n == 1 ? base : QStringLiteral("%1_%2").arg(base).arg(n);
        const QString name = stem + QStringLiteral(".zip");
        if (Taken(name)) {
            *kept << name;
            continue;
        }
        const QString map_name = stem + QStringLiteral(".tokens.json");
        if (token_map != nullptr) {
            bool taken = false;
            // The map is written before the rename, so an archive under its final name always has
            // its map beside it. A map name that is already taken skips the number even when the
            // zip name is free.
            if (!WriteMap(map_name, *token_map, &taken, error)) {
                if (taken) {
                    continue;
                }
                return false;
            }
        }
        bool exists = false;
        std::string why;
        // When the rename fails, exists decides: a name that appeared in the meantime moves on to
        // the next number, and any other failure ends Commit with why as the error.
        if (capturefiles::RenameNoReplace(temporary_.toUtf8().toStdString(), name.toUtf8().toStdString(), &exists,
                                          &why)) {
            committed_ = true;
            *archive = name;
            if (token_map != nullptr) {
                *map = map_name;
            }
            return true;
        }
        if (token_map != nullptr) {
            // Written a moment ago, for this archive only.
            QFile::remove(map_name);
        }
        if (!exists) {
            *error = QString::fromStdString(why);
            return false;
        }
        // Taken since it was looked at: another share of the same folder.
        *kept << name;
    }
    *error = QStringLiteral("%1.zip and %2 numbered archives beside it exist already").arg(base).arg(kMaxSuffix - 1);
    return false;
}

QStringList ArchiveOutput::RemoveStale(const QString& dir, const QString& folder_name)
{
    QStringList removed;
    const QRegularExpression pattern = TemporaryName(folder_name);
    const QString host = HostTag();
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch() || m.captured(1) != host) {
            continue;
        }
        const qint64 pid = m.captured(2).toLongLong();
        const QFileInfo info(dir + QLatin1Char('/') + name);
        // Skipped: this process's own files, links, anything that is not a regular file, and files
        // whose process still runs. A .tmp from pid 4242 goes only once 4242 has exited.
        if (pid == self || info.isSymLink() || !info.isFile() || capturefiles::ProcessRunning(pid)) {
            continue;
        }
        if (QFile::remove(info.filePath())) {
            removed << name;
        }
    }
    return removed;
}
