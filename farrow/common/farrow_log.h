// Logging shorthand for the dongle update library: every line carries the tag "farrow".
#pragma once

#include "fennic/log_macros.h"

#define FARROW_LOG(level, ...) FENNIC_LOG_AT(level, "farrow", __VA_ARGS__)
