// Big-endian 32-bit words of the package wire format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dongle {
namespace wire {

inline void AppendBe32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The caller guarantees four readable bytes at offset.
inline uint32_t ReadBe32(const std::vector<uint8_t>& in, size_t offset)
{
    return (static_cast<uint32_t>(in[offset]) << 24) | (static_cast<uint32_t>(in[offset + 1]) << 16)
           | (static_cast<uint32_t>(in[offset + 2]) << 8) | static_cast<uint32_t>(in[offset + 3]);
}

}  // namespace wire
}  // namespace dongle
