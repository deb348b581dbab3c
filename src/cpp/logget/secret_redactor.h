// Replaces the values of secret settings (Wi-Fi pass phrases and keys,
// passwords) in text with "<removed>", and counts what it removed per kind
// (the key's name in lower case), never keeping a value.
//
// What counts as a secret: a key whose last word (words split at "_", "-"
// and ".") is psk, password, passwd, passphrase, pwd or secret, a WEP key
// (wep_key0 ...), or a Wi-Fi key ("wifi_key", "wpa_key", ...); mem_only_psk is
// a flag, not a key. Where it is found, key names case-insensitive:
//
//   key=value   key = "value"   #psk="value"        (configuration, wpa_cli)
//   "key": "value"   "key":123                      (JSON)
//   set_network 0 psk "value"                       (wpa_cli commands in logs)
//
// A quoted value loses what is between its quotes (psk="<removed>"); an
// unquoted one runs to the end of the line (JSON and set_network: to the next
// space, comma or bracket), so a value with spaces never half survives.
#pragma once

#include <map>
#include <string>
#include <string_view>

class SecretRedactor {
public:
    static constexpr const char* kRemoved = "<removed>";
    // Bytes looked at to tell a binary file from text.
    static constexpr std::size_t kBinaryProbe = 8192;

    // One line, its line end included or not; the result keeps every byte
    // that is not part of a secret value.
    std::string RedactLine(std::string_view line);
    // A whole text, line by line.
    std::string Redact(std::string_view text);

    // What was removed so far: kind -> how many values.
    const std::map<std::string, int>& Counts() const { return counts_; }
    int Total() const;

    // A file whose first kBinaryProbe bytes hold a NUL byte is binary and
    // passes unchanged.
    static bool LooksBinary(std::string_view head);
    static bool IsSecretKey(std::string_view key);

private:
    // At `pos` just past a secret key and its separator: the end of the
    // value; quoted values are reported without their quotes.
    struct Value {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t next = 0;  // where scanning goes on
    };
    static Value ReadValue(std::string_view line, std::size_t pos, bool to_line_end);

    std::map<std::string, int> counts_;
};
