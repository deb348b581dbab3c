#include "cpp/logget/secret_redactor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool KeyChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.';
}

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::vector<std::string_view> Words(std::string_view key)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '_' || key[i] == '-' || key[i] == '.') {
            if (i > start) {
                words.push_back(key.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return words;
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> set)
{
    return std::find(set.begin(), set.end(), word) != set.end();
}

std::size_t SkipBlanks(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && Blank(line[pos])) {
        ++pos;
    }
    return pos;
}

std::size_t KeyEnd(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && KeyChar(line[pos])) {
        ++pos;
    }
    return pos;
}

}  // namespace

bool SecretRedactor::IsSecretKey(std::string_view key)
{
    const std::string lower = Lower(key);
    // A wpa_supplicant flag that keeps the PSK out of the file; its value is 0 or 1.
    if (lower == "mem_only_psk") {
        return false;
    }
    const std::vector<std::string_view> words = Words(lower);
    if (words.empty()) {
        return false;
    }
    const std::string_view last = words.back();
    if (OneOf(last, {"psk", "password", "passwd", "passphrase", "secret"})) {
        return true;
    }
    // A bare PWD is the working directory of an environment dump; wifi_pwd is not.
    if (last == "pwd" && words.size() > 1) {
        return true;
    }
    // wep_key0 .. wep_key3 (and any other number).
    if (lower.size() > 7 && lower.compare(0, 7, "wep_key") == 0
        && std::all_of(lower.begin() + 7, lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    if (last == "key" && words.size() > 1) {
        return std::any_of(words.begin(), words.end() - 1, [](std::string_view w) {
            return OneOf(w, {"wep", "wpa", "wifi", "wlan", "ap", "hotspot"});
        });
    }
    return false;
}

bool SecretRedactor::LooksBinary(std::string_view head)
{
    const std::size_t n = std::min(head.size(), kBinaryProbe);
    return n > 0 && std::memchr(head.data(), '\0', n) != nullptr;
}

int SecretRedactor::Total() const
{
    int total = 0;
    for (const auto& kind : counts_) {
        total += kind.second;
    }
    return total;
}

SecretRedactor::Value SecretRedactor::ReadValue(std::string_view line, std::size_t pos, bool to_line_end)
{
    Value v;
    v.begin = v.end = v.next = pos;
    if (pos >= line.size()) {
        return v;
    }
    const char quote = line[pos];
    if (quote == '"' || quote == '\'') {
        std::size_t j = pos + 1;
        while (j < line.size() && line[j] != quote) {
            // JSON and C-like logs escape quotes inside double quotes.
            j += (quote == '"' && line[j] == '\\' && j + 1 < line.size()) ? 2 : 1;
        }
        v.begin = pos + 1;
        v.end = std::min(j, line.size());
        v.next = std::min(j + 1, line.size());
        return v;
    }
    std::size_t end = pos;
    if (to_line_end) {
        end = line.size();
        while (end > pos && Blank(line[end - 1])) {
            --end;
        }
    } else {
        // JSON and command arguments: up to the next space, comma or bracket.
        while (end < line.size() && !Blank(line[end]) && line[end] != ',' && line[end] != '}' && line[end] != ']') {
            ++end;
        }
    }
    v.end = end;
    v.next = end;
    return v;
}

std::string SecretRedactor::RedactLine(std::string_view line)
{
    // The line end stays out of every value.
    std::size_t content = line.size();
    while (content > 0 && (line[content - 1] == '\n' || line[content - 1] == '\r')) {
        --content;
    }
    const std::string_view text = line.substr(0, content);

    std::string out;
    out.reserve(line.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!KeyChar(text[i]) || (i > 0 && KeyChar(text[i - 1]))) {
            ++i;
            continue;
        }
        const std::size_t key_end = KeyEnd(text, i);
        std::string_view key = text.substr(i, key_end - i);
        std::size_t pos = key_end;
        bool to_line_end = true;
        if (Lower(key) == "set_network") {
            // set_network ID KEY VALUE
            const std::size_t id = SkipBlanks(text, pos);
            std::size_t id_end = id;
            while (id_end < text.size() && !Blank(text[id_end])) {
                ++id_end;
            }
            const std::size_t inner = SkipBlanks(text, id_end);
            const std::size_t inner_end = KeyEnd(text, inner);
            if (id == pos || id_end == id || inner == id_end || inner_end == inner
                || !IsSecretKey(text.substr(inner, inner_end - inner)) || inner_end >= text.size()
                || !Blank(text[inner_end])) {
                i = key_end;
                continue;
            }
            key = text.substr(inner, inner_end - inner);
            pos = SkipBlanks(text, inner_end);
            to_line_end = false;
        } else {
            if (!IsSecretKey(key)) {
                i = key_end;
                continue;
            }
            const bool quoted_key = i > 0 && text[i - 1] == '"' && key_end < text.size() && text[key_end] == '"';
            pos = SkipBlanks(text, quoted_key ? key_end + 1 : key_end);
            if (pos >= text.size() || !(text[pos] == '=' || (quoted_key && text[pos] == ':'))) {
                i = key_end;
                continue;
            }
            pos = SkipBlanks(text, pos + 1);
            to_line_end = !quoted_key;
        }
        const Value v = ReadValue(text, pos, to_line_end);
        if (v.end > v.begin) {
            out.append(line.substr(copied, v.begin - copied));
            out += kRemoved;
            copied = v.end;
            ++counts_[Lower(key)];
        }
        i = std::max(v.next, key_end);
    }
    out.append(line.substr(copied));
    return out;
}

std::string SecretRedactor::Redact(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        out += RedactLine(text.substr(start, end - start));
        start = end;
    }
    return out;
}
