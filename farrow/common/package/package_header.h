// Parsed form of the 16-byte package header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dongle {

// Largest body a receiver accepts. The biggest legitimate body is a 1 MiB file chunk
// with its name and two fields; a header announcing more is treated as a broken or
// hostile peer, and nothing is allocated for it.
inline constexpr uint32_t kMaxPackageBodySize = 16u * 1024u * 1024u;

struct PackageHeader {
    uint32_t sequence = 0;
    uint32_t reserved = 0;
    // Body bytes that follow the header.
    uint32_t length = 0;
    uint32_t type = 0;
};

}  // namespace dongle
