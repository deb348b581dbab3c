/*
 * Walks a HID report descriptor item by item, keeping a nesting depth, and counts the Collection
 * items that open at depth zero.
 */
#include "common/hid/hid_report_descriptor.h"

namespace dongle {
namespace hid {

namespace {

constexpr uint8_t kLongItem = 0xFE;
constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTagCollection = 0xA;
constexpr uint8_t kTagEndCollection = 0xC;

}  // namespace

int CountTopLevelCollections(const uint8_t* data, size_t size)
{
    // A null pointer with size 0 counts as an empty descriptor and gives 0.
    if (data == nullptr) {
        return size == 0 ? 0 : -1;
    }
    int count = 0;
    size_t depth = 0;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = data[pos];
        if (prefix == kLongItem) {
            // bDataSize, bLongItemTag, then the data; long items are never main items we count.
            if (size - pos < 3) {
                return -1;
            }
            const size_t length = data[pos + 1];
            // This is written as size - pos - 3 so it cannot overflow, since the check above
            // ensures at least 3 bytes remain.
            if (size - pos - 3 < length) {
                return -1;
            }
            pos += 3 + length;
            continue;
        }
        // A size code of 3 means 4 data bytes. For example, 0xA1 has size 1, type 0 (main) and tag
        // 0xA (Collection), and 0xC0 is End Collection with no data.
        const size_t length = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        if (size - pos - 1 < length) {
            return -1;
        }
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        if (type == kTypeMain && tag == kTagCollection) {
            if (depth == 0) {
                ++count;
            }
            ++depth;
        } else if (type == kTypeMain && tag == kTagEndCollection) {
            // An End Collection at depth zero closes nothing and gives -1. A collection still open
            // at the end is counted anyway.
            if (depth == 0) {
                return -1;
            }
            --depth;
        }
        pos += 1 + length;
    }
    return count;
}

}  // namespace hid
}  // namespace dongle
