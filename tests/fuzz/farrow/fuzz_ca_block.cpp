// The certificate authority block decoder on any bytes: no crash, no read outside the
// block, and whatever decodes has exactly the length the block announces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/network/socket/certificate_authority.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto decoded = dongle::DecodeCertificateBlock(data, size);
    if (!decoded) {
        return 0;
    }
    // A decodable block has both counts and at least one byte after them.
    if (size < 9) {
        std::abort();
    }
    const uint32_t announced =
        (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
    // Every symbol takes at least one bit of the block.
    if (decoded->size() != announced || decoded->size() > size * 8) {
        std::abort();
    }
    return 0;
}
