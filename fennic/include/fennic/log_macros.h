// Call-site helpers: the caller formats the message (fmt, "{}" placeholders)
// and passes file base name, line and function to the library.
#pragma once

#include <fmt/format.h>

#include "fennic/fennic.h"

#if defined(__FILE_NAME__)
#  define FENNIC_FILE_NAME __FILE_NAME__
#else
#  define FENNIC_FILE_NAME __FILE__
#endif

#define FENNIC_LOG_AT(fn, tag, ...) \
  ::fennic::v3::fn(FENNIC_FILE_NAME, __LINE__, __func__, tag, ::fmt::format(__VA_ARGS__).c_str())
