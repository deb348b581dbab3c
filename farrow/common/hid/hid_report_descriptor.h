// The one fact the USB monitor needs from a HID report descriptor: how many
// top-level collections it has. An interface with several is addressed per
// collection ("&colNN" in its ids), one with a single collection is not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dongle {
namespace hid {

// The kernel's ceiling on a report descriptor (HID_MAX_DESCRIPTOR_SIZE).
inline constexpr size_t kMaxReportDescriptorSize = 4096;

// Top-level Collection main items of a report descriptor (short and long items walked,
// nesting followed by Collection / End Collection). -1 when the descriptor is cut inside
// an item or closes a collection it never opened.
int CountTopLevelCollections(const uint8_t* data, size_t size);

}  // namespace hid
}  // namespace dongle
