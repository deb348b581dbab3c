// The copy of a capture folder that can leave the engineer's PC:
// <folder>.zip beside the folder (or <folder>_2.zip, _3, ... when that name is
// taken: an archive already there is never replaced), holding every file of
// the capture, sub-folders included, under the folder's name, with the values
// of secrets replaced (SecretRedactor); binary files go in as they are. The
// archive's manifest.json is the capture's, plus a "shared" part that lists
// per file how many values of each kind were removed, never the values. The
// capture folder itself is only read.
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <string>

class CaptureArchive {
public:
    // Ceilings on what one capture folder may hold.
    static constexpr int kMaxFiles = 10000;
    static constexpr qint64 kMaxBytes = qint64(4) << 30;
    // Archives of one folder: <folder>.zip, then _2 ... up to this.
    static constexpr int kMaxSuffix = 1000;
    // Text is redacted in pieces of at most this many bytes (a line longer
    // than this is cut there).
    static constexpr qint64 kMaxLine = 1 << 20;

    struct Result {
        bool ok = false;
        QString archive;  // what was written
        QString error;    // why nothing was
        // Archives of this folder that were there already and stay as they were.
        QStringList kept;
        int files = 0;  // files of the capture in the archive, the manifest not counted
        // Per file (path relative to the capture folder): kind -> values removed.
        std::map<QString, std::map<std::string, int>> redacted;
    };

    static Result Write(const QString& folder);
    // What the Log page and marlix-cli print for a result.
    static QStringList Describe(const Result& result);
};
