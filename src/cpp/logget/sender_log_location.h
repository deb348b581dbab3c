// Where the PC-side sender application keeps its log files. The folder is a
// platform matter; each platform directory provides the one function.
#pragma once

#include <QString>

namespace senderlog {

// The sender's log folder on this platform, given our application data
// directory (the sender installs beside us under the same per-user root).
QString PlatformLogDirectory(const QString& app_data_path);

}  // namespace senderlog
