// Picks the constants header: the project's own, or the vendor's named at configure time.
#pragma once

#if defined(FARROW_VENDOR_CONSTANTS_HEADER)
#  include FARROW_VENDOR_CONSTANTS_HEADER
#else
#  include "common/constants/project_constants.h"
#endif
