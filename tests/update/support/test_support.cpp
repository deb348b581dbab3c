/*
 * Small helpers for the farrow tests: fixture and tool paths, reproducible bytes and substring
 * counts.
 */
#include "test_support.h"

#include <random>

namespace farrow_test {

std::string FixturePath(const std::string& name)
{
    return std::string(FARROW_FIXTURES_DIR) + "/" + name;
}

std::string MarlixPackTool()
{
    return MARLIX_PACK_TOOL;
}

std::string PseudoRandomBytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) {
        // The same seed gives the same bytes: each byte is the low 8 bits of one generator draw.
        c = static_cast<char>(gen() & 0xFF);
    }
    return bytes;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // Counts non-overlapping matches, resuming after each one: "aaaa" with "aa" gives 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace farrow_test
