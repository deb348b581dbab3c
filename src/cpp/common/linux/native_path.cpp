/*
 * Encodes the path with QFile's file-name encoding, as bytes for POSIX calls.
 */
#include "cpp/common/native_path.h"

#include <QFile>

std::string NativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}
