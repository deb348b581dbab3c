#include "cpp/testings/usecase_path.h"

// "file:///home/a.xml" names "/home/a.xml" here: the third slash is the
// root, not a separator before a drive letter, so it stays.
QString UseCaseFilePath(const QString& url)
{
    QString path = url;
    path.replace(QStringLiteral("file:///"), QStringLiteral("/"));
    return path;
}
