// Replaces the values of secret settings (Wi-Fi pass phrases and keys,
// passwords) in a line of text with "<removed>", and counts what it removed
// per kind (the key's name in lower case), never keeping a value. Given a
// MaskTokens it also replaces what names a network or a device with a token.
//
// Secret keys, key names case-insensitive, split into words at "_", "-", "."
// and camel-case humps (wifiPassword, PreSharedKey): the last word is psk,
// password, passwd, passphrase, pwd (not a bare PWD, the working directory)
// or secret, or a word ends in password, passwd or passphrase; a WEP key
// (wep_key0 ...); a Wi-Fi key (wifi_key, wpa_key, ap_key, hotspot_key,
// pre_shared_key, presharedkey, ...). mem_only_psk is a flag, not a key.
// Where they are found:
//
//   key=value   key = "value"   #psk="value"   key: value   Key:"value"
//   "key": "value"   "key":123   'key': 'value'   {\"key\":\"value\"}
//   <string name="key">value</string>   <key>value</key>
//   set_network 0 psk "value"
//
// After "=" or ":", a value in quotes runs to the last such quote of the
// line, as wpa_supplicant reads it (psk="ab"cd" is ab"cd), and an unquoted
// one to the end of the line, so a value with spaces never half survives. A
// JSON string ends at its closing quote (escapes skipped); an unquoted JSON
// or set_network value at the next space, comma or bracket; XML text at the
// next "<".
//
// Masked (with a MaskTokens): SSIDs (keys whose last word is ssid, not
// scan_ssid or ignore_broadcast_ssid; "SSID 'name'" as wpa_supplicant logs
// it; the ssid column of wpa_cli scan_results and list_networks), serial
// numbers (sn, serial, serialno, serial_number, ...), MAC addresses
// (aa:bb:cc:dd:ee:ff, or with "-"; not all zeros or all ff) and IPv4
// addresses (not 0.0.0.0, loopback, netmasks or 255.255.255.255). A quoted
// name ends at its closing quote.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

class MaskTokens;

class SecretRedactor {
public:
    static constexpr const char* kRemoved = "<removed>";

    enum class Kind { kSecret, kSsid, kSerial, kMac, kIpv4 };
    // A value in a line: bytes [begin, end).
    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        Kind kind = Kind::kSecret;
        std::string key;  // secrets: the key in lower case
    };

    // Without tokens, only secrets are found.
    explicit SecretRedactor(MaskTokens* tokens = nullptr);

    // The values in one line (its line end, if any, is never part of one),
    // in order, not overlapping.
    std::vector<Match> Find(std::string_view line) const;
    // What takes the place of a value Find found, counted.
    std::string Replace(const Match& match, std::string_view value);

    // One line, its line end included or not; the result keeps every byte
    // that is not part of a value.
    std::string RedactLine(std::string_view line);
    // A whole text, line by line.
    std::string Redact(std::string_view text);
    // True when every value Find sees in line is "<removed>" or a token: how
    // a redacted line looks to a second reading.
    bool OnlyReplacements(std::string_view line) const;

    // What was removed so far: kind -> how many values.
    const std::map<std::string, int>& Counts() const { return counts_; }
    int Total() const;
    // What was masked so far: "ssid", "serial", "mac", "ipv4" -> how many values.
    const std::map<std::string, int>& Masked() const { return masked_; }

    static bool IsSecretKey(std::string_view key);
    static const char* KindName(Kind kind);

private:
    void FindKeyed(std::string_view text, std::size_t from, std::size_t to, std::vector<Match>* matches) const;
    void FindAddresses(std::string_view text, std::vector<Match>* matches) const;

    MaskTokens* tokens_;
    std::map<std::string, int> counts_;
    std::map<std::string, int> masked_;
};
