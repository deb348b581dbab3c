// Logging shorthand for the MQTT wrapper: every line carries the tag "tarnbus".
#pragma once

#include "fennic/log_macros.h"

#define TARN_LOG(level, ...) FENNIC_LOG_AT(level, "tarnbus", __VA_ARGS__)
