/*
 * Model names of dongle types, looked up by the type's numeric value.
 */
#include "farrow/dongle_type.h"

namespace dongle {

const char* DongleTypeText(int32_t type)
{
    static const char* const kTexts[] = {"DX10", "DX11", "DX29", "DX30", "DX32", "DX34",
                                         "DX40", "DX41", "DX43", "DX44", "DX45", "Other"};
    // The table order is the numeric order. For example, 0 gives "DX10" and 11 gives "Other",
    // while 12 or -1 give "Unknow".
    if (type < 0 || type >= static_cast<int32_t>(sizeof(kTexts) / sizeof(kTexts[0]))) {
        return "Unknow";
    }
    return kTexts[type];
}

const char* DongleTypeText(DongleType type)
{
    return DongleTypeText(static_cast<int32_t>(type));
}

}  // namespace dongle
