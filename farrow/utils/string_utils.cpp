/*
 * Splits text at each separator, keeping empty pieces between separators but dropping an empty
 * final piece.
 */
#include "utils/string_utils.h"

namespace dongle {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto pos = text.find(separator, start);
        if (pos == std::string::npos) {
            break;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    if (start < text.size()) {
        pieces.push_back(text.substr(start));
    }
    // Only the empty text gets here, giving {""}; a lone ";" already yields {""} through the loop.
    if (pieces.empty()) {
        pieces.emplace_back();
    }
    return pieces;
}

}  // namespace dongle
