// The tokens that stand for masked values in a shared capture: "<ssid-1>",
// "<mac-2>", ... The same kind and value always get the same token, in every
// file of the archive; the map from tokens back to values stays with the
// engineer, beside the archive, never inside it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class MaskTokens {
public:
    // Values with a token of their own; further ones are removed instead.
    static constexpr std::size_t kMaxTokens = 100000;

    // The token of value (a MAC address in any case, with ":" or "-").
    // Once frozen, a value seen for the first time gets no token of its own:
    // the result is "<removed>" and, unless the map was full, Missed() turns
    // true.
    std::string TokenFor(const std::string& kind, std::string_view value);
    static bool IsToken(std::string_view text);

    void Freeze() { frozen_ = true; }
    bool Missed() const { return missed_; }
    bool Empty() const { return tokens_.empty(); }

    // {"tokens": {"<ssid-1>": {"kind": "ssid", "value": "..."}, ...}}; a
    // value that is not UTF-8 is given as "value_hex".
    std::string ToJson() const;

private:
    std::map<std::pair<std::string, std::string>, std::string> by_value_;
    std::map<std::string, int> last_number_;
    // token, kind, value; in the order given out.
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> tokens_;
    bool frozen_ = false;
    bool missed_ = false;
    bool full_ = false;
};
