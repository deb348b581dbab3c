/*
 * Builds and parses dongle ids shaped like lower-case Windows HID interface paths. MakeHidDeviceId
 * percent-escapes the node and places it between a prefix carrying vid, pid, interface and
 * optional collection, and the interface suffix. FindHidDeviceNode looks for that prefix in any
 * text, ignoring case, cuts out what lies between the next '#' and the last '#', and unescapes it.
 * HidDeviceNode falls back to the text itself when it finds no id.
 */
#include "common/hid/hid_device_id.h"

#include <fmt/format.h>

namespace dongle {

namespace {

const char kPrefix[] = "\\\\?\\hid#";
// The HID interface class, as a Windows interface path ends.
const char kSuffix[] = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Upper-case letters are not kept, so 'A' is written "%41" and lower-casing a whole id leaves the
// node unchanged.
bool KeptAsIs(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two more characters that are both hex digits, so "%2f" becomes '/', while
        // "%zz" or a '%' near the end stays as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Only the text side is lower-cased, so word must be lower-case. It matches "\\?\HID#" against
// kPrefix, and a text that ends early fails.
bool StartsWithNoCase(const std::string& text, size_t pos, const char* word)
{
    for (size_t i = 0; word[i] != '\0'; ++i) {
        if (pos + i >= text.size()) {
            return false;
        }
        char c = text[pos + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string MakeHidDeviceId(uint16_t vid, uint16_t pid, uint8_t interface_number, const std::string& node,
                            bool with_collection)
{
    std::string escaped;
    for (const char c : node) {
        const auto byte = static_cast<unsigned char>(c);
        if (KeptAsIs(byte)) {
            escaped.push_back(c);
        } else {
            // The byte is cast to unsigned first, so bytes above 0x7f come out as two lower-case
            // hex digits and never as a sign-extended value; a space becomes "%20".
            escaped += fmt::format("%{:02x}", byte);
        }
    }
    return fmt::format("{}vid_{:04x}&pid_{:04x}&mi_{:02x}{}#{}{}", kPrefix, vid, pid, interface_number,
                       with_collection ? "&col01" : "", escaped, kSuffix);
}

bool FindHidDeviceNode(const std::string& text, std::string& node)
{
    const size_t prefix_length = sizeof(kPrefix) - 1;
    size_t start = std::string::npos;
    // Each backslash is tried as a start because the prefix begins with one. This finds an id that
    // follows other words, as in an event text.
    for (size_t pos = text.find('\\'); pos != std::string::npos; pos = text.find('\\', pos + 1)) {
        if (StartsWithNoCase(text, pos, kPrefix)) {
            start = pos;
            break;
        }
    }
    if (start == std::string::npos) {
        return false;
    }
    // The node sits between the '#' that ends the identifiers and the last '#'.
    const size_t first = text.find('#', start + prefix_length);
    // In a full id the last '#' is the one before the suffix. A text with only one '#' after the
    // prefix gives last == first and no node.
    const size_t last = text.rfind('#');
    if (first == std::string::npos || last == first) {
        return false;
    }
    node = Unescape(text.substr(first + 1, last - first - 1));
    return !node.empty();
}

// Any text with no id in it is returned as it stands, so a bare "/dev/hidraw3" is its own node.
std::string HidDeviceNode(const std::string& id)
{
    std::string node;
    return FindHidDeviceNode(id, node) ? node : id;
}

}  // namespace dongle
