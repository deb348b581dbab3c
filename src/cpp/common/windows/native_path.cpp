#include "cpp/common/native_path.h"

// QFile::encodeName gives the ANSI code page here, which cannot name every
// file; the wide calls behind these functions take UTF-8.
std::string NativePath(const QString& path)
{
    return path.toUtf8().toStdString();
}
