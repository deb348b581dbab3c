#include "cpp/logget/sender_log_location.h"

#include <QDir>

namespace senderlog {

// Our data directory is $XDG_DATA_HOME/Marlix; the sender's Linux build keeps
// its logs in the sibling $XDG_DATA_HOME/Castorly/log, as both do under
// %APPDATA% on Windows.
QString PlatformLogDirectory(const QString& app_data_path)
{
    return QDir::cleanPath(app_data_path + QStringLiteral("/../Castorly/log"));
}

}  // namespace senderlog
