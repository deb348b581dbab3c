// Dongle models known to the update library.
#pragma once

#include <cstdint>

namespace dongle {

enum class DongleType : int32_t {
    DX10 = 0,
    DX11 = 1,
    DX29 = 2,
    DX30 = 3,
    DX32 = 4,
    DX34 = 5,
    DX40 = 6,
    DX41 = 7,
    DX43 = 8,
    DX44 = 9,
    DX45 = 10,
    // A registered product whose model name is not registered.
    Other = 11,
    // Not a dongle; every value from here on reads "Unknow".
    Unknow = 12,
};

const char* DongleTypeText(DongleType type);
const char* DongleTypeText(int32_t type);

}  // namespace dongle
