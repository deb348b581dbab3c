/*
 * Copies printable ASCII except backslash as is, copies a sequence starting at 0x80 or above whole
 * when utf8Length accepts it, and turns every other byte into \xNN.
 */
#include "cpp/common/escape_controls.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
size_t utf8Length(const std::string& s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    uint32_t code = 0;
    // 0x80 to 0xC1 and 0xF5 upward start no well-formed sequence.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is escaped byte by byte.
    if (i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // E.g. C3 A9: 0x03 << 6 | 0x29 gives 0xE9.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code < 0xA0)) {
        return 0;  // overlong, out of range, a surrogate, or a C1 control
    }
    return n;
}

}  // namespace

std::string EscapeControls(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Below 0x80 only controls, DEL and backslash get here.
        const size_t n = c >= 0x80 ? utf8Length(s, i) : 0;
        if (n > 0) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        static const char kHex[] = "0123456789abcdef";
        // E.g. a newline becomes \x0a and a backslash \x5c.
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
        ++i;
    }
    return out;
}
