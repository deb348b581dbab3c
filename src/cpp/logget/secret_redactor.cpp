/*
 * Finds the byte spans of a line that hold secret values and, given a MaskTokens, also SSIDs,
 * serial numbers, MAC addresses and IPv4 addresses, then replaces them. Find trims the line end
 * and picks out the SSID column of a wpa_cli table row. It then runs FindKeyed, which recognises
 * key/value syntaxes and classifies each key, and FindAddresses, which adds MAC and IPv4 spans
 * that do not overlap keyed ones, and sorts everything by start. RedactLine copies the bytes
 * between matches and gets each replacement from Replace, which counts it in counts_ or masked_.
 * Redact feeds RedactLine one line at a time, and OnlyReplacements reruns Find to check a line
 * that is already redacted.
 */
#include "cpp/logget/secret_redactor.h"

#include <algorithm>
#include <cstdint>

#include "cpp/logget/mask_tokens.h"

namespace {

using Kind = SecretRedactor::Kind;
using Match = SecretRedactor::Match;

// These tests are ASCII only: bytes of multi-byte UTF-8 characters are never letters, digits or
// key characters, so a key ends where such a byte begins.
bool Lower(char c)
{
    return c >= 'a' && c <= 'z';
}

bool Upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool Digit(char c)
{
    return c >= '0' && c <= '9';
}

bool Alnum(char c)
{
    return Lower(c) || Upper(c) || Digit(c);
}

bool Hex(char c)
{
    return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "." and "-" count as key characters, so "wifi.password" is read as one key that Words then
// splits.
bool KeyChar(char c)
{
    return Alnum(c) || c == '_' || c == '-' || c == '.';
}

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

bool Quote(char c)
{
    return c == '"' || c == '\'';
}

std::string ToLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (Upper(c)) {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Words of a key in lower case: split at "_", "-", "." and where camel case
// starts a word (wifiPassword, SSIDPassword, Wpa2Psk).
std::vector<std::string> Words(std::string_view key)
{
    std::vector<std::string> words;
    std::string word;
    // Trace for "SSIDPassword": at 'P' the previous letter 'D' is upper case and the next letter
    // 'a' is lower case, so the words are "ssid" and "password"; for "Wpa2Psk", the '2' before 'P'
    // splits it into "wpa2" and "psk".
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        // Separators only end a word and are dropped; a run of them such as "__" produces no empty
        // word.
        if (c == '_' || c == '-' || c == '.') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
            continue;
        }
        if (!word.empty() && Upper(c)) {
            const char prev = key[i - 1];
            const char next = i + 1 < key.size() ? key[i + 1] : '\0';
            if (Lower(prev) || Digit(prev) || (Upper(prev) && Lower(next))) {
                words.push_back(word);
                word.clear();
            }
        }
        word += Upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// Joined rebuilds the key with "_", so "mem-only.psk" and "memOnlyPsk" both compare equal to
// "mem_only_psk".
std::string Joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words) {
        out += out.empty() ? "" : "_";
        out += w;
    }
    return out;
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> set)
{
    return std::find(set.begin(), set.end(), word) != set.end();
}

bool EndsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Keys that name an SSID or a serial number, for masking.
bool IdentifierKey(std::string_view key, Kind* kind)
{
    const std::vector<std::string> words = Words(key);
    if (words.empty()) {
        return false;
    }
    const std::string joined = Joined(words);
    const std::string& last = words.back();
    // Flags of wpa_supplicant and hostapd, 0 or 1.
    if (joined == "scan_ssid" || joined == "ignore_broadcast_ssid") {
        return false;
    }
    // A BSSID key stays a single word, "bssid", so it is not taken for an SSID.
    if (last == "ssid") {
        *kind = Kind::kSsid;
        return true;
    }
    // Examples: "device_serial_number" matches on "serial" followed by "number", and "serialNo"
    // splits into "serial" and "no".
    if (OneOf(last, {"sn", "serial", "serialno", "serialnumber"})
        || (words.size() > 1 && words[words.size() - 2] == "serial" && OneOf(last, {"number", "no", "num"}))) {
        *kind = Kind::kSerial;
        return true;
    }
    return false;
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

// Where a value lies and where scanning goes on after it.
struct Span {
    // begin and end bound the value; next is where scanning resumes, which is past the closing
    // quote when there is one.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
};

Span Empty(std::size_t pos)
{
    return {pos, pos, pos};
}

// After "=" or ":": quoted up to the last (secrets) or the closing quote of
// its kind, else to the end of the line without trailing blanks.
Span ConfigValue(std::string_view line, std::size_t pos, bool to_last_quote)
{
    if (pos >= line.size()) {
        return Empty(pos);
    }
    const char q = line[pos];
    if (Quote(q)) {
        // With to_last_quote, psk="ab"cd" uses the last quote and yields ab"cd. If the line has
        // only the opening quote, rfind returns that quote itself (close equals pos), so the value
        // runs to the end of the line.
        const std::size_t close = to_last_quote ? line.rfind(q) : line.find(q, pos + 1);
        if (close == std::string_view::npos || close <= pos) {
            return {pos + 1, line.size(), line.size()};
        }
        return {pos + 1, close, close + 1};
    }
    std::size_t end = line.size();
    // Trailing blanks are trimmed, so in "key = abc  " the value is "abc".
    while (end > pos && Blank(line[end - 1])) {
        --end;
    }
    return {pos, end, end};
}

// A JSON (or dictionary) value: a string to its closing quote, escapes
// skipped, or a bare word to the next space, comma or bracket.
Span JsonValue(std::string_view line, std::size_t pos)
{
    if (pos >= line.size()) {
        return Empty(pos);
    }
    const char q = line[pos];
    if (Quote(q)) {
        std::size_t j = pos + 1;
        while (j < line.size() && line[j] != q) {
            // A backslash skips the byte after it, so in "a\"b" the escaped quote does not end the
            // string.
            j += (line[j] == '\\' && j + 1 < line.size()) ? 2 : 1;
        }
        j = std::min(j, line.size());
        // An unclosed string runs to the end of the line, and next never goes past the line.
        return {pos + 1, j, std::min(j + 1, line.size())};
    }
    std::size_t end = pos;
    // A bare value stops at a blank, comma or closing bracket: in "psk":123, the value is 123.
    while (end < line.size() && !Blank(line[end]) && line[end] != ',' && line[end] != '}' && line[end] != ']') {
        ++end;
    }
    return {pos, end, end};
}

// JSON inside a JSON string: {\"psk\":\"value\"}; pos is at the backslash.
Span EscapedJsonValue(std::string_view line, std::size_t pos)
{
    if (line.compare(pos, 2, "\\\"") == 0) {
        const std::size_t close = line.find("\\\"", pos + 2);
        if (close == std::string_view::npos) {
            return {pos + 2, line.size(), line.size()};
        }
        return {pos + 2, close, close + 2};
    }
    std::size_t end = pos;
    // A backslash also ends an unquoted value, so the escaped quote that closes the outer JSON
    // string stays out of it.
    while (end < line.size() && !Blank(line[end]) && line[end] != ',' && line[end] != '}' && line[end] != ']'
           && line[end] != '\\') {
        ++end;
    }
    return {pos, end, end};
}

// XML text: up to the next tag.
Span XmlText(std::string_view line, std::size_t pos)
{
    // When there is no later '<', find returns npos and min turns that into the end of the line.
    const std::size_t end = std::min(line.find('<', pos), line.size());
    return {pos, end, end};
}

// The ssid column of a wpa_cli scan_results row (bssid, frequency, signal
// level, flags, ssid) or list_networks row (network id, ssid, bssid, flags).
bool IsMacAt(std::string_view text, std::size_t pos, std::size_t* end);

// Every tab splits the line and empty fields are kept: "a\t\tb" gives three fields.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// A leading minus is allowed because scan_results prints the signal level as a negative number
// such as -45.
bool Integer(std::string_view s)
{
    if (!s.empty() && s[0] == '-') {
        s.remove_prefix(1);
    }
    return !s.empty() && std::all_of(s.begin(), s.end(), Digit);
}

bool WholeMac(std::string_view s)
{
    std::size_t end = 0;
    return IsMacAt(s, 0, &end) && end == s.size();
}

bool TableSsid(std::string_view line, Span* ssid)
{
    const std::vector<std::string_view> f = Fields(line);
    std::size_t column = 0;
    // scan_results rows have at least five fields and start with a BSSID, a frequency and a signal
    // level. list_networks rows have exactly four fields: an integer id and, in the third field,
    // "any" or a BSSID.
    if (f.size() >= 5 && WholeMac(f[0]) && Integer(f[1]) && Integer(f[2])) {
        column = 4;
    } else if (f.size() == 4 && Integer(f[0]) && (f[2] == "any" || WholeMac(f[2]))) {
        column = 1;
    } else {
        return false;
    }
    // Each field is a view into line, so the pointer difference is the field's byte offset in the
    // line.
    const std::size_t begin = static_cast<std::size_t>(f[column].data() - line.data());
    // scan_results: the ssid is the rest of the row, tabs and all.
    const std::size_t end = column == 4 ? line.size() : begin + f[column].size();
    *ssid = {begin, end, end};
    // An empty SSID column returns false, and Find then scans the whole row as ordinary text.
    return end > begin;
}

// A hex pair that stands on its own: "00" in "00:11", not "ac" in "mac:".
bool LonePairBefore(std::string_view text, std::size_t sep)
{
    return sep >= 2 && Hex(text[sep - 1]) && Hex(text[sep - 2]) && (sep == 2 || !Alnum(text[sep - 3]));
}

bool IsMacAt(std::string_view text, std::size_t pos, std::size_t* end)
{
    // This rejects a start in the middle of a longer run. In "00:11:22:33:44:55:66", position 3
    // follows ':' after the lone pair "00", so no second MAC is found there.
    if (pos > 0
        && (Alnum(text[pos - 1])
            || ((text[pos - 1] == ':' || text[pos - 1] == '-') && LonePairBefore(text, pos - 1)))) {
        return false;
    }
    // A MAC is 17 bytes: six hex pairs and five separators.
    if (pos + 17 > text.size()) {
        return false;
    }
    // The first separator sets the one every group must use, so "aa:bb-cc:dd:ee:ff" is rejected.
    const char sep = text[pos + 2];
    if (sep != ':' && sep != '-') {
        return false;
    }
    for (std::size_t g = 0; g < 6; ++g) {
        const std::size_t at = pos + g * 3;
        if (!Hex(text[at]) || !Hex(text[at + 1]) || (g < 5 && text[at + 2] != sep)) {
            return false;
        }
    }
    const std::size_t after = pos + 17;
    // A trailing letter or digit, or another separator followed by a hex digit, means a longer
    // run, so a seventh group rejects the whole match.
    if (after < text.size()
        && (Alnum(text[after]) || (text[after] == sep && after + 1 < text.size() && Hex(text[after + 1])))) {
        return false;
    }
    *end = after;
    return true;
}

bool IsIpv4At(std::string_view text, std::size_t pos, std::size_t* end, std::uint32_t* address)
{
    if (pos > 0 && (Alnum(text[pos - 1]) || text[pos - 1] == '.' || text[pos - 1] == '_')) {
        return false;
    }
    std::uint32_t value = 0;
    std::size_t i = pos;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') {
                return false;
            }
            ++i;
        }
        std::size_t digits = 0;
        unsigned octet = 0;
        // Reading stops after four digits, so an octet such as "1234" fails the digits > 3 test
        // and is not split into "123" and "4".
        while (i < text.size() && Digit(text[i]) && digits < 4) {
            octet = octet * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || octet > 255) {
            return false;
        }
        value = (value << 8) | octet;
    }
    // "1.2.3.4.5" is rejected by the trailing ".5", but a final "." that ends a sentence is
    // allowed.
    if (i < text.size() && (Alnum(text[i]) || (text[i] == '.' && i + 1 < text.size() && Digit(text[i + 1])))) {
        return false;
    }
    *end = i;
    *address = value;
    return true;
}

// Addresses that say nothing about a site: unset, loopback, broadcast and
// netmasks (a run of ones from the top: ~m + 1 is a power of two).
bool TellsNothing(std::uint32_t a)
{
    const std::uint32_t inverse = ~a;
    return (a >> 24) == 127 || (inverse & (inverse + 1)) == 0;
}

bool Overlaps(const std::vector<Match>& matches, std::size_t begin, std::size_t end)
{
    // Spans are half-open, so a span that ends exactly where another begins does not overlap it.
    return std::any_of(matches.begin(), matches.end(), [&](const Match& m) { return begin < m.end && m.begin < end; });
}

}  // namespace

// The pointer is kept as given and used by Find and Replace; a null pointer turns off masking of
// SSIDs, serials and addresses.
SecretRedactor::SecretRedactor(MaskTokens* tokens) : tokens_(tokens) {}

bool SecretRedactor::IsSecretKey(std::string_view key)
{
    const std::vector<std::string> words = Words(key);
    if (words.empty()) {
        return false;
    }
    const std::string joined = Joined(words);
    // A wpa_supplicant flag that keeps the PSK out of the file; its value is 0 or 1.
    if (joined == "mem_only_psk") {
        return false;
    }
    const std::string& last = words.back();
    // Examples: "PreSharedKey" becomes "pre", "shared", "key" and is caught further down;
    // "WPA_PSK" ends in "psk" and returns here.
    if (OneOf(last, {"psk", "password", "passwd", "passphrase", "secret", "presharedkey"})) {
        return true;
    }
    // wifipassword, adminpasswd: run together in lower case.
    if (EndsWith(last, "password") || EndsWith(last, "passwd") || EndsWith(last, "passphrase")) {
        return true;
    }
    // A bare PWD is the working directory of an environment dump; wifi_pwd is not.
    if (last == "pwd" && words.size() > 1) {
        return true;
    }
    // wep_key0 .. wep_key3 (and any other number).
    if (joined.size() > 7 && joined.compare(0, 7, "wep_key") == 0
        && std::all_of(joined.begin() + 7, joined.end(), Digit)) {
        return true;
    }
    if (last == "key" && words.size() > 1) {
        // Only the listed words before "key" count, so "api_key" is not a secret while
        // "hotspot_key" is.
        return std::any_of(words.begin(), words.end() - 1, [](const std::string& w) {
            return OneOf(w, {"wep", "wpa", "wifi", "wlan", "ap", "hotspot", "shared"});
        });
    }
    return false;
}

const char* SecretRedactor::KindName(Kind kind)
{
    // These names are the counts_ and masked_ keys and the kinds passed to TokenFor; kinds other
    // than secret match the names IsToken accepts.
    switch (kind) {
        case Kind::kSecret: return "secret";
        case Kind::kSsid: return "ssid";
        case Kind::kSerial: return "serial";
        case Kind::kMac: return "mac";
        case Kind::kIpv4: return "ipv4";
    }
    return "secret";
}

int SecretRedactor::Total() const
{
    // Only removed values are summed here; masked values are counted separately in masked_.
    int total = 0;
    for (const auto& kind : counts_) {
        total += kind.second;
    }
    return total;
}

void SecretRedactor::FindKeyed(std::string_view text, std::size_t from, std::size_t to,
                               std::vector<Match>* matches) const
{
    // What a key is: a secret, or (masking) an SSID or serial number.
    const auto classify = [this](std::string_view key, Kind* kind) {
        if (IsSecretKey(key)) {
            *kind = Kind::kSecret;
            return true;
        }
        return tokens_ != nullptr && IdentifierKey(key, kind);
    };
    std::size_t i = from;
    while (i < to) {
        // A key can only start at the first character of a run of key characters, so "xpsk" is
        // never read as "psk".
        if (!KeyChar(text[i]) || (i > 0 && KeyChar(text[i - 1]))) {
            ++i;
            continue;
        }
        // The key is cut at to, so in a table row it cannot run into the SSID column.
        const std::size_t key_end = std::min(KeyEnd(text, i), to);
        std::string_view key = text.substr(i, key_end - i);
        const char prev = i > 0 ? text[i - 1] : '\0';
        const char next = key_end < to ? text[key_end] : '\0';
        Kind kind = Kind::kSecret;
        Span v = Empty(key_end);
        if (key.size() == 11 && ToLower(key) == "set_network") {
            // set_network ID KEY VALUE
            const std::size_t id = SkipBlanks(text, key_end);
            std::size_t id_end = id;
            while (id_end < to && !Blank(text[id_end])) {
                ++id_end;
            }
            const std::size_t inner = SkipBlanks(text, id_end);
            const std::size_t inner_end = std::min(KeyEnd(text, inner), to);
            // Each check requires a piece that must be present: an id after "set_network", a key
            // after the id, and a blank after the key that lies before to; anything missing moves
            // scanning on without a match.
            if (id == key_end || id_end == id || inner == id_end || inner_end == inner || inner_end >= to
                || !Blank(text[inner_end]) || !classify(text.substr(inner, inner_end - inner), &kind)) {
                i = key_end;
                continue;
            }
            key = text.substr(inner, inner_end - inner);
            const std::size_t pos = SkipBlanks(text, inner_end);
            // Passing text.substr(0, to) keeps every value inside the scanned range. A quoted
            // set_network value uses the config rules, and an unquoted one ends at the next blank.
            v = pos < to && Quote(text[pos]) ? ConfigValue(text.substr(0, to), pos, kind == Kind::kSecret)
                                             : JsonValue(text.substr(0, to), pos);
        } else if (Quote(prev) && next == prev) {
            // "key": value, 'key': value, <string name="key">value
            const std::size_t sep = SkipBlanks(text, key_end + 1);
            // The '>' case covers <string name="key">value, where the value is XML text up to the
            // next tag.
            if (sep >= to || (text[sep] != ':' && text[sep] != '=' && text[sep] != '>') || !classify(key, &kind)) {
                i = key_end;
                continue;
            }
            v = text[sep] == '>' ? XmlText(text.substr(0, to), sep + 1)
                                 : JsonValue(text.substr(0, to), SkipBlanks(text, sep + 1));
        } else if (prev == '"' && i >= 2 && text[i - 2] == '\\' && text.compare(key_end, 2, "\\\"") == 0) {
            // {\"key\":\"value\"}: JSON inside a JSON string.
            const std::size_t sep = SkipBlanks(text, key_end + 2);
            if (sep >= to || text[sep] != ':' || !classify(key, &kind)) {
                i = key_end;
                continue;
            }
            v = EscapedJsonValue(text.substr(0, to), SkipBlanks(text, sep + 1));
        } else if (prev == '<' && next == '>') {
            // <key>value</key>
            if (!classify(key, &kind)) {
                i = key_end;
                continue;
            }
            v = XmlText(text.substr(0, to), key_end + 1);
        } else {
            const std::size_t sep = SkipBlanks(text, key_end);
            if (sep < to && (text[sep] == '=' || text[sep] == ':') && classify(key, &kind)) {
                v = ConfigValue(text.substr(0, to), SkipBlanks(text, sep + 1), kind == Kind::kSecret);
            } else if (sep > key_end && sep < to && Quote(text[sep]) && classify(key, &kind) && kind == Kind::kSsid) {
                // wpa_supplicant: "Trying to associate with SSID 'name'"
                v = ConfigValue(text.substr(0, to), sep, false);
            } else {
                i = key_end;
                continue;
            }
        }
        // An empty value, as in "psk=", adds no match and nothing is counted.
        if (v.end > v.begin) {
            Match m;
            m.begin = v.begin;
            m.end = v.end;
            m.kind = kind;
            if (kind == Kind::kSecret) {
                // The key is stored lower case so that "PSK" and "psk" share one count.
                m.key = ToLower(key);
            }
            matches->push_back(m);
        }
        // Scanning resumes after the value, so text inside a value such as psk="a password=b" is
        // never read again as a key.
        i = std::max(v.next, key_end);
    }
}

void SecretRedactor::FindAddresses(std::string_view text, std::vector<Match>* matches) const
{
    // New spans are collected apart from matches and appended at the end, so Overlaps compares
    // them only with keyed and table spans.
    std::vector<Match> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every MAC and IPv4 address starts with a hex character, so other bytes are skipped
        // without running the full tests.
        if (!Hex(text[i])) {
            continue;
        }
        std::size_t end = 0;
        std::uint32_t address = 0;
        Kind kind = Kind::kMac;
        if (IsMacAt(text, i, &end)) {
            const std::string mac = ToLower(text.substr(i, end - i));
            // 00:00:00:00:00:00 and ff:ff:ff:ff:ff:ff name no device and are left as they are.
            if (std::all_of(mac.begin(), mac.end(), [](char c) { return c == '0' || c == ':' || c == '-'; })
                || std::all_of(mac.begin(), mac.end(), [](char c) { return c == 'f' || c == ':' || c == '-'; })) {
                // Setting i to end - 1 lets the loop's ++i continue right after the skipped
                // address.
                i = end - 1;
                continue;
            }
        } else if (Digit(text[i]) && IsIpv4At(text, i, &end, &address)) {
            kind = Kind::kIpv4;
            if (TellsNothing(address)) {
                i = end - 1;
                continue;
            }
        } else {
            continue;
        }
        // An address inside a value that is already matched, such as a MAC inside a psk, stays
        // part of that value.
        if (!Overlaps(*matches, i, end)) {
            Match m;
            m.begin = i;
            m.end = end;
            m.kind = kind;
            found.push_back(m);
        }
        i = end - 1;
    }
    matches->insert(matches->end(), found.begin(), found.end());
}

std::vector<SecretRedactor::Match> SecretRedactor::Find(std::string_view line) const
{
    // The line end stays out of every value.
    std::size_t content = line.size();
    // A trailing "\r\n" or "\n" is cut off, so "psk=abc\r\n" yields the value "abc".
    while (content > 0 && (line[content - 1] == '\n' || line[content - 1] == '\r')) {
        --content;
    }
    const std::string_view text = line.substr(0, content);

    std::vector<Match> matches;
    Span ssid;
    // In a table row only the part before the SSID column is scanned for keys, and the whole
    // column becomes one ssid match.
    if (tokens_ != nullptr && TableSsid(text, &ssid)) {
        FindKeyed(text, 0, ssid.begin, &matches);
        Match m;
        m.begin = ssid.begin;
        m.end = ssid.end;
        m.kind = Kind::kSsid;
        matches.push_back(m);
    } else {
        FindKeyed(text, 0, text.size(), &matches);
    }
    if (tokens_ != nullptr) {
        FindAddresses(text, &matches);
    }
    // RedactLine relies on this ascending order of begin.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.begin < b.begin; });
    return matches;
}

std::string SecretRedactor::Replace(const Match& match, std::string_view value)
{
    // Secrets are always removed, and with no MaskTokens every kind is removed too.
    if (match.kind == Kind::kSecret || tokens_ == nullptr) {
        // The count is kept under the lowercase key, or under the kind name when the key is empty.
        ++counts_[match.key.empty() ? std::string(KindName(match.kind)) : match.key];
        return kRemoved;
    }
    const std::string kind = KindName(match.kind);
    ++masked_[kind];
    // TokenFor returns the earlier token for a repeated value, so the same SSID or MAC reads the
    // same in every line.
    return tokens_->TokenFor(kind, value);
}

std::string SecretRedactor::RedactLine(std::string_view line)
{
    // Match offsets are measured in the trimmed text, which is a prefix of line, so they index
    // line directly.
    const std::vector<Match> matches = Find(line);
    if (matches.empty()) {
        return std::string(line);
    }
    std::string out;
    out.reserve(line.size());
    std::size_t copied = 0;
    for (const Match& m : matches) {
        out.append(line.substr(copied, m.begin - copied));
        out += Replace(m, line.substr(m.begin, m.end - m.begin));
        copied = m.end;
    }
    // The bytes after the last match, the line end included, are copied unchanged.
    out.append(line.substr(copied));
    return out;
}

std::string SecretRedactor::Redact(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        // Each piece keeps its own "\n", and a last line without one is still handled; an empty
        // text gives an empty result.
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        out += RedactLine(text.substr(start, end - start));
        start = end;
    }
    return out;
}

bool SecretRedactor::OnlyReplacements(std::string_view line) const
{
    // Find is const, so this check changes no counts. On "psk=<removed>" it sees the value
    // "<removed>" and on "ssid=<ssid-1>" it sees a token; any other value means something was left
    // in place.
    for (const Match& m : Find(line)) {
        const std::string_view value = line.substr(m.begin, m.end - m.begin);
        if (value != kRemoved && !MaskTokens::IsToken(value)) {
            return false;
        }
    }
    return true;
}
