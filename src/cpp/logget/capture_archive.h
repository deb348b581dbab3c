// The copy of a capture folder that can leave the engineer's PC:
// <folder>.zip beside the folder (or <folder>_2.zip, _3, ... when that name is
// taken: an archive already there is never replaced), holding the files of
// the capture, sub-folders included, under the folder's name, each as
// SharedFileReader shares it: whole when no secret is in it, with the values
// of secrets replaced, or left out when it cannot be scanned with confidence.
// With mask, SSIDs, MAC and IPv4 addresses and serial numbers become tokens
// too, and the token map is written beside the archive, never into it. The
// archive's manifest.json is the capture's, plus a "shared" part that lists
// per file how many values of each kind were removed or masked (never the
// values) and which files were left out, and why. The capture folder itself
// is only read; nothing is written under an archive's name until the archive
// is complete (ArchiveOutput).
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <string>

class CaptureArchive {
public:
    // Ceilings on what one capture folder may hold.
    static constexpr int kMaxFiles = 10000;
    static constexpr qint64 kMaxBytes = qint64(4) << 30;
    // A case id in an archive's name: letters, digits, "-", "_" and ".",
    // starting with a letter or digit.
    static constexpr int kMaxCaseId = 64;

    struct Options {
        bool mask = false;
        QString case_id;  // "<folder>_case-<id>.zip" when set
        // Set from another thread to stop; nothing is left behind then.
        const std::atomic<bool>* cancel = nullptr;
    };

    struct Result {
        bool ok = false;
        bool cancelled = false;
        QString archive;    // what was written
        QString sha256;     // of the archive, in hex
        QString token_map;  // beside the archive, when masking
        QString error;      // why nothing was
        // Archives of this folder that were there already and stay as they were.
        QStringList kept;
        // Temporary files of shares that were cut off, removed.
        QStringList removed;
        int files = 0;  // files of the capture in the archive, the manifest not counted
        // Per file (path relative to the capture folder; bytes that are not
        // UTF-8 as \xNN): kind -> values removed, kind -> values masked, and
        // the files left out with the reason.
        std::map<QString, std::map<std::string, int>> redacted;
        std::map<QString, std::map<std::string, int>> masked;
        std::map<QString, QString> left_out;
    };

    static Result Write(const QString& folder, const Options& options);
    static Result Write(const QString& folder) { return Write(folder, Options()); }
    // Whether id can stand in an archive's name; why not, when it cannot.
    static bool CheckCaseId(const QString& id, QString* why);
    // What the Log page and marlix-cli print for a result; a written
    // archive's path and SHA-256 are the last two lines.
    static QStringList Describe(const Result& result);
};
