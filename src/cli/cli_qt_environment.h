// Qt as marlix-cli needs it: quiet on the terminal, its messages in the log.
#pragma once

#include <memory>

#include "farrow/private_temp_dir.h"

// Qt's messages (debug to fatal) go to the log. Those a user must see, critical
// and fatal ones and the platform plugin's (why no display could be opened),
// are printed as errors too. Call after fennic::v3::Init.
void cliRouteQtMessages();

// Qt's GUI start-up looks into the runtime directory (for a sandbox marker);
// without XDG_RUNTIME_DIR, as in root shells, under sudo or cron, it warns and
// makes one in /tmp. This gives the run a private one instead, removed at the
// end (or, should the run be killed, at the next start); nothing when
// XDG_RUNTIME_DIR is set. Keep the result until the application object is gone.
std::unique_ptr<dongle::PrivateTempDir> cliProvideRuntimeDir();
