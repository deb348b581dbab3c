// UTF-8 and UTF-16 conversions for the wide-character calls of Windows.
#include <gtest/gtest.h>

#include <string>

#include "utf16_text.h"

using fennic::Utf16Text;

TEST(FennicUtf16Text, RoundTrips)
{
    // The cases cover the empty string, plain ASCII, two- and three-byte characters, and one
    // character outside the Basic Multilingual Plane, which takes a surrogate pair in UTF-16.
    const std::pair<std::string, std::u16string> cases[] = {
        {"", u""},
        {"dongleApi", u"dongleApi"},
        {"n\xC3\xA4me", u"n\u00E4me"},
        {"\xE6\x97\xA5\xE5\xBF\x97", u"\u65E5\u5FD7"},
        {"\xF0\x9F\x93\xBA tv", u"\U0001F4FA tv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16Text::FromUtf8(c.first), c.second) << c.first;
        EXPECT_EQ(Utf16Text::ToUtf8(c.second), c.first) << c.first;
    }
}

TEST(FennicUtf16Text, MalformedInputBecomesReplacementCharacters)
{
    // Each malformed sequence collapses to a single U+FFFD, even where it spans several bytes. A
    // plain byte that breaks a sequence off is kept as its own character.
    const std::pair<std::string, std::u16string> from_utf8[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"cut \xC3", u"cut \uFFFD"},
        {"\xC0\xAF", u"\uFFFD"},          // overlong "/"
        {"\xED\xA0\x80x", u"\uFFFDx"},    // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},  // above U+10FFFF
        {"\xE6\x97"
         "a",
         u"\uFFFDa"},  // sequence broken off by a plain byte
    };
    for (const auto& c : from_utf8)
        EXPECT_EQ(Utf16Text::FromUtf8(c.first), c.second) << c.first;
    // A lone high surrogate, even one followed by a normal unit, and a lone low surrogate each
    // become the three UTF-8 bytes of U+FFFD.
    EXPECT_EQ(Utf16Text::ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16Text::ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(FennicUtf16Text, PrefixNeverSplitsACharacter)
{
    struct Case {
        const char* text;
        std::size_t max;
        std::size_t expected;
    };
    // Utf8Prefix gives the largest byte count up to max that ends on a character boundary. For
    // "ab" plus a two-byte character, max 3 would cut the character, so 2 is returned, while max 4
    // takes it whole.
    const Case cases[] = {
        {"short", 63, 5},        {"abcdef", 3, 3},         {"ab\xC3\xA4", 3, 2}, {"ab\xC3\xA4", 4, 4},
        {"a\xE6\x97\xA5", 3, 1}, {"a\xE6\x97\xA5z", 4, 4}, {"", 10, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16Text::Utf8Prefix(c.text, c.max), c.expected) << c.text << " " << c.max;
}
