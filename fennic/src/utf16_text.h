// UTF-8 and UTF-16 text for the wide-character calls of Windows.
#pragma once

#include <cstddef>
#include <string>

namespace fennic {

class Utf16Text {
public:
    // Malformed input becomes U+FFFD instead of being dropped silently.
    static std::u16string FromUtf8(const std::string& text);
    static std::string ToUtf8(const std::u16string& text);
    // Length of the longest prefix of at most max bytes that ends between characters.
    static std::size_t Utf8Prefix(const char* text, std::size_t max);
};

}  // namespace fennic
