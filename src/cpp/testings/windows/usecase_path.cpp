#include "cpp/testings/usecase_path.h"

// "file:///C:/cases/a.xml" names "C:/cases/a.xml": the third slash only
// separates the empty host from the drive letter, so it goes too.
QString UseCaseFilePath(const QString& url)
{
    QString path = url;
    path.remove(QStringLiteral("file:///"));
    return path;
}
