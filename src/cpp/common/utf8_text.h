// Bytes that should be UTF-8 but need not be: file names and values read from
// a dongle's files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8text {

// Length of the well-formed UTF-8 sequence at the start of s (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t SequenceLength(std::string_view s);
bool IsUtf8(std::string_view s);
// s itself when it is UTF-8; otherwise each byte that is not part of a
// well-formed sequence becomes "\xNN".
std::string Printable(std::string_view s);

}  // namespace utf8text
