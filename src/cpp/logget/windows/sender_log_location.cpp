#include "cpp/logget/sender_log_location.h"

#include <QDir>

namespace senderlog {

// Our data directory is Qt's AppDataLocation, %APPDATA%/<organisation>/Marlix;
// the sender installs beside us and keeps its logs in the sibling
// %APPDATA%/<organisation>/Castorly/log.
QString PlatformLogDirectory(const QString& app_data_path)
{
    return QDir::cleanPath(app_data_path + QStringLiteral("/../Castorly/log"));
}

}  // namespace senderlog
