/*
 * Gives each masked value a numbered token such as "<mac-3>", keeps one token per kind and
 * normalised value, and writes the table of tokens and values as JSON. TokenFor checks by_value_
 * first, so a value seen before gets its earlier token back. A new value gets the next number of
 * its kind until Freeze is called or kMaxTokens tokens exist; after that it gets the removed
 * marker. IsToken checks the token shape when a line is read a second time, and ToJson lists
 * tokens_ in the order they were given out.
 */
#include "cpp/logget/mask_tokens.h"

#include <nlohmann/json.hpp>

#include "cpp/common/utf8_text.h"
#include "cpp/logget/secret_redactor.h"

namespace {

// Only these kind names pass IsToken; a token built from any other kind string is not recognised.
const char* const kKinds[] = {"ssid", "mac", "serial", "ipv4"};

// One device written as aa:bb:cc:dd:ee:ff or AA-BB-CC-DD-EE-FF is one value.
std::string Normalised(const std::string& kind, std::string_view value)
{
    std::string out(value);
    // Only MAC values are folded, so "AA-BB-CC-DD-EE-FF" and "aa:bb:cc:dd:ee:ff" share one token;
    // SSIDs and serials stay case-sensitive.
    if (kind == "mac") {
        for (char& c : out) {
            if (c >= 'A' && c <= 'F') {
                c = static_cast<char>(c - 'A' + 'a');
            } else if (c == '-') {
                c = ':';
            }
        }
    }
    return out;
}

std::string Hex(std::string_view bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

}  // namespace

std::string MaskTokens::TokenFor(const std::string& kind, std::string_view value)
{
    // The kind is part of the key, so the same bytes seen as an ssid and as a serial get two
    // different tokens.
    const std::pair<std::string, std::string> key(kind, Normalised(kind, value));
    const auto found = by_value_.find(key);
    if (found != by_value_.end()) {
        return found->second;
    }
    if (frozen_ || full_) {
        // A full map removed every new value before it was frozen, too.
        missed_ = missed_ || !full_;
        return SecretRedactor::kRemoved;
    }
    // This limit counts the tokens given out so far; once it is reached, full_ makes later new
    // values skip straight to removal.
    if (tokens_.size() >= kMaxTokens) {
        full_ = true;
        return SecretRedactor::kRemoved;
    }
    // Numbering is per kind and starts at 1, so the first MAC is "<mac-1>" even when two SSIDs
    // came before it.
    const std::string token = "<" + kind + "-" + std::to_string(++last_number_[kind]) + ">";
    by_value_.emplace(key, token);
    tokens_.push_back({token, key});
    return token;
}

bool MaskTokens::IsToken(std::string_view text)
{
    if (text.size() < 4 || text.front() != '<' || text.back() != '>') {
        return false;
    }
    const std::string_view inner = text.substr(1, text.size() - 2);
    const std::size_t dash = inner.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == inner.size()) {
        return false;
    }
    for (const char c : inner.substr(dash + 1)) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const std::string_view kind = inner.substr(0, dash);
    for (const char* k : kKinds) {
        if (kind == k) {
            return true;
        }
    }
    return false;
}

std::string MaskTokens::ToJson() const
{
    nlohmann::ordered_json tokens = nlohmann::ordered_json::object();
    for (const auto& t : tokens_) {
        nlohmann::ordered_json entry;
        entry["kind"] = t.second.first;
        const std::string& value = t.second.second;
        // Bytes that are not UTF-8 cannot go into a JSON string, so they are written as two
        // lowercase hex digits per byte, for example 0xC3 0x28 as "c328".
        if (utf8text::IsUtf8(value)) {
            entry["value"] = value;
        } else {
            entry["value_hex"] = Hex(value);
        }
        tokens[t.first] = entry;
    }
    nlohmann::ordered_json doc;
    doc["note"] = "what each token of the shared archive stands for; keep this file, do not send it";
    doc["tokens"] = tokens;
    return doc.dump(2) + "\n";
}
