// BasePackage::Deserialize and the typed parsers: no crash, and whatever parses must
// encode back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/package/base_package.h"
#include "common/package/command_package.h"
#include "common/package/file_package.h"
#include "common/package/query_package.h"
#include "common/package/response_package.h"
#include "fuzz_check.h"

using namespace dongle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    // The header is decoded on its own so that Deserialize can be checked against the sequence and
    // type it holds.
    const PackageHeader header = BasePackage::DeserializeHeader(bytes);
    const auto base = BasePackage::Deserialize(bytes);
    if (!base) {
        // Deserialize may fail only on input shorter than a header.
        FUZZ_CHECK(size < BasePackage::kHeaderSize);
        return 0;
    }
    FUZZ_CHECK(base->GetSequence() == header.sequence && base->GetType() == header.type);
    // The body is everything after the header, whatever the length word says.
    FUZZ_CHECK(base->DataSize() == size - BasePackage::kHeaderSize);
    const auto again = base->Serialize();
    FUZZ_CHECK(again.size() == size);
    // Same bytes except the length word, which Deserialize does not trust.
    FUZZ_CHECK(std::equal(again.begin(), again.begin() + 12, bytes.begin()));
    FUZZ_CHECK(std::equal(again.begin() + 16, again.end(), bytes.begin() + 16));

    const auto body = base->GetData();
    // Query and command parsers accept any body, and converting back must give the same body.
    FUZZ_CHECK(QueryPackage::FromBasePackage(base)->ToBasePackage()->GetData() == body);
    FUZZ_CHECK(CommandPackage::FromBasePackage(base)->ToBasePackage()->GetData() == body);
    if (const auto response = ResponsePackage::FromBasePackage(base)) {
        FUZZ_CHECK(response->ToBasePackage()->GetData() == body);
    } else {
        // Response parsing may fail only when the body is shorter than its fixed part.
        FUZZ_CHECK(body.size() < ResponsePackage::kFixedBodySize);
    }
    if (const auto file = FilePackage::FromBasePackage(base)) {
        FUZZ_CHECK(file->ToBasePackage()->GetData() == body);
    } else {
        // File parsing may fail only when the body is shorter than its fixed part, or when fewer
        // bytes follow that part than the big-endian count in body bytes 4 to 7 announces.
        FUZZ_CHECK(body.size() < FilePackage::kFixedBodySize
                   || body.size() - FilePackage::kFixedBodySize
                          < (static_cast<size_t>(body[4]) << 24 | static_cast<size_t>(body[5]) << 16
                             | static_cast<size_t>(body[6]) << 8 | body[7]));
    }
    return 0;
}
