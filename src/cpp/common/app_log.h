// Log helpers for the program's own code: tag "Marlix", caller-formatted text.
#pragma once

#include "fennic/log_macros.h"

#define MLOGT(...) FENNIC_LOG_AT(Logt, "Marlix", __VA_ARGS__)
#define MLOGD(...) FENNIC_LOG_AT(Logd, "Marlix", __VA_ARGS__)
#define MLOGI(...) FENNIC_LOG_AT(Logi, "Marlix", __VA_ARGS__)
#define MLOGW(...) FENNIC_LOG_AT(Logw, "Marlix", __VA_ARGS__)
#define MLOGE(...) FENNIC_LOG_AT(Loge, "Marlix", __VA_ARGS__)
