// Where a shared capture's archive is written: a temporary file beside the
// capture folder, "<folder>.sharing-<host>-<pid>-<random>.tmp", created
// exclusively and handed to libzip as the archive's output. Only a complete
// archive gets its name, by a rename that never replaces anything
// (<folder>.zip, else _2, _3, ...), so a share that is cut off (cancelled,
// failed, killed) never leaves a file under an archive's name and never
// writes through a link. A later share of the same folder removes the
// temporary files that its host's ended processes left behind; those of a
// share still running stay.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <zip.h>

#include <atomic>
#include <string>

class ArchiveOutput {
public:
    // Archives of one folder: <base>.zip, then _2 ... up to this.
    static constexpr int kMaxSuffix = 1000;

    // folder_name is the capture folder's name; dir is the folder beside it.
    ArchiveOutput(const QString& dir, const QString& folder_name);
    // Removes the temporary file unless it became the archive.
    ~ArchiveOutput();
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    bool Create(QString* error);
    const QString& TemporaryPath() const { return temporary_; }
    // A libzip source that writes the temporary file (for zip_open_from_source;
    // it stays owned by this object).
    zip_source_t* Source(zip_error_t* error);

    // SHA-256 of what was written, in hex.
    bool Sha256(const std::atomic<bool>* cancel, QString* hex, QString* error);
    // Gives the archive the first free name of base.zip, base_2.zip, ...;
    // with a token map, base.tokens.json (or base_N.tokens.json) is written
    // beside it first, created exclusively. Names passed over go to kept.
    bool Commit(const QString& base, const std::string* token_map, QString* archive, QString* map, QStringList* kept,
                QString* error);

    // Removes what earlier shares of folder_name on this host left in dir
    // and whose process has ended; their names.
    static QStringList RemoveStale(const QString& dir, const QString& folder_name);

private:
    static zip_int64_t Callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    zip_int64_t Command(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    bool WriteMap(const QString& path, const std::string& content, bool* taken, QString* error);

    QString temporary_;
    QFile file_;
    zip_error_t error_;
    bool written_ = false;
    bool committed_ = false;
    qint64 read_pos_ = 0;
};
