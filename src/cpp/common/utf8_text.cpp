/*
 * Checks and cleans bytes that ought to be UTF-8: SequenceLength validates one character, and
 * IsUtf8 and Printable walk the string by those lengths.
 */
#include "cpp/common/utf8_text.h"

namespace utf8text {

std::size_t SequenceLength(std::string_view s)
{
    if (s.empty()) {
        return 0;
    }
    const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The second byte's range is narrowed: after E0 it must be at least A0, which rules out
        // overlong forms, and after ED at most 9F, which rules out surrogates; so ED A0 80 gives
        // 0.
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (s.size() < n || b(1) < lo || b(1) > hi) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if (b(i) < 0x80 || b(i) > 0xBF) {
            return 0;
        }
    }
    return n;
}

bool IsUtf8(std::string_view s)
{
    while (!s.empty()) {
        const std::size_t n = SequenceLength(s);
        if (n == 0) {
            return false;
        }
        s.remove_prefix(n);
    }
    return true;
}

std::string Printable(std::string_view s)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        std::size_t n = SequenceLength(s);
        if (n == 0) {
            // A byte that starts no valid sequence is escaped alone and the walk resumes at the
            // next byte, so C3 41 becomes "\xc3" followed by "A".
            const auto c = static_cast<unsigned char>(s[0]);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            n = 1;
        } else {
            out.append(s.substr(0, n));
        }
        s.remove_prefix(n);
    }
    return out;
}

}  // namespace utf8text
