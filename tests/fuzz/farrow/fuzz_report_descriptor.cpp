// A HID interface's report descriptor as sysfs hands it over: no crash, no read
// past its end, and the count stays within what the bytes can hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/hid/hid_report_descriptor.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so reading one byte past the end is caught.
    const std::vector<uint8_t> descriptor(data, data + size);
    const int count = dongle::hid::CountTopLevelCollections(descriptor.data(), descriptor.size());
    FUZZ_CHECK(count >= -1);
    // Each top-level collection takes at least its one-byte Collection item.
    FUZZ_CHECK(count <= static_cast<int>(size));
    // A prefix ends inside an item or earlier: never more collections than the whole.
    if (count >= 0 && size > 0) {
        const int head = dongle::hid::CountTopLevelCollections(descriptor.data(), descriptor.size() - 1);
        FUZZ_CHECK(head == -1 || head <= count);
    }
    return 0;
}
