// What the shared copy of a capture keeps and what it removes, line by line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "cpp/logget/mask_tokens.h"
#include "cpp/logget/secret_redactor.h"

namespace {

// One table row: input, the exact expected output, and expected counts keyed by name in lower
// case, so PSK counts as psk and preSharedKey as presharedkey.
struct RedactCase {
    const char* name;
    std::string in;
    std::string out;
    // Empty when nothing may change. In kMaskCases the same field holds the expected Masked()
    // counts per kind.
    std::map<std::string, int> counts;
};

// How far a removed value reaches depends on its syntax. A quoted value runs to the last quote on
// its line. A value after = or : in free text takes the rest of the line, as in
// TheRestOfALogLineGoesToo, while an INI value keeps its trailing blanks and line ending. A JSON
// value stops at its comma, and a set_network argument stops at the next space. Names that only
// contain a secret word, empty values, and prose that mentions a key are left as they are.
const RedactCase kCases[] = {
    // wpa_supplicant.conf
    {"QuotedPassPhrase", "\tpsk=\"welcome2tarn\"\n", "\tpsk=\"<removed>\"\n", {{"psk", 1}}},
    {"HexPSK",
     "    psk=5f1c0e2d9a6b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d\n",
     "    psk=<removed>\n",
     {{"psk", 1}}},
    {"CommentedPlainTextBesideTheHash", "#psk=\"plain text\"\n", "#psk=\"<removed>\"\n", {{"psk", 1}}},
    {"UpperCaseSpacesAround", "PSK = \"x y\"", "PSK = \"<removed>\"", {{"psk", 1}}},
    // wpa_supplicant reads a quoted value up to the last quote of its line.
    {"RawQuoteInsideAPassPhrase", "\tpsk=\"ab\"cd\"\n", "\tpsk=\"<removed>\"\n", {{"psk", 1}}},
    {"RawQuotesAndSpaces", "psk=\"a \" b \"c\"  \n", "psk=\"<removed>\"  \n", {{"psk", 1}}},
    {"WEPKeys",
     "wep_key0=0102030405\nwep_key3=\"abcde\"\n",
     "wep_key0=<removed>\nwep_key3=\"<removed>\"\n",
     {{"wep_key0", 1}, {"wep_key3", 1}}},
    {"SAEPasswordWithSpaces", "\tsae_password=\"s a e\"\n", "\tsae_password=\"<removed>\"\n", {{"sae_password", 1}}},
    {"EAPPasswordAndKeyPass",
     "password=\"eap\"\nprivate_key_passwd='pk pass'\n",
     "password=\"<removed>\"\nprivate_key_passwd='<removed>'\n",
     {{"password", 1}, {"private_key_passwd", 1}}},
    {"PassPhrases",
     "passphrase=hunter2\nwpa_passphrase = two words\n",
     "passphrase=<removed>\nwpa_passphrase = <removed>\n",
     {{"passphrase", 1}, {"wpa_passphrase", 1}}},
    // DongleInfo.conf and other INI files: a value with spaces goes whole.
    {"INIValueWithSpacesTrailingBlanksKept",
     "Password = my secret pass  \n",
     "Password = <removed>  \n",
     {{"password", 1}}},
    {"WiFiKeysByOtherNames",
     "wifi_pwd=a1\nap_key=a2\nhotspot-key=a3\nclient_secret=a4\n",
     "wifi_pwd=<removed>\nap_key=<removed>\nhotspot-key=<removed>\nclient_secret=<removed>\n",
     {{"wifi_pwd", 1}, {"ap_key", 1}, {"hotspot-key", 1}, {"client_secret", 1}}},
    {"KeyNamesRunTogether",
     "wifipassword=a1\nadminpasswd=a2\n",
     "wifipassword=<removed>\nadminpasswd=<removed>\n",
     {{"wifipassword", 1}, {"adminpasswd", 1}}},
    {"CRLFKept", "password=abc\r\n", "password=<removed>\r\n", {{"password", 1}}},
    {"UnclosedQuoteRunsToTheEnd", "psk=\"abc def", "psk=\"<removed>", {{"psk", 1}}},
    {"TheRestOfALogLineGoesToo", "ssid=x psk=y key_mgmt=z", "ssid=x psk=<removed>", {{"psk", 1}}},
    {"EscapedQuotesInALoggedCommand", "echo \"psk=\\\"s3cret\\\"\" > f", "echo \"psk=<removed>", {{"psk", 1}}},
    // key: value, as logs, YAML and status dumps write it.
    {"ColonAfterAKey", "password: colon-1\n", "password: <removed>\n", {{"password", 1}}},
    {"ColonWithoutASpace", "Password:colon-2\n", "Password:<removed>\n", {{"password", 1}}},
    {"ColonBeforeAQuotedValue",
     "ap_passphrase: \"colon 3\"\n",
     "ap_passphrase: \"<removed>\"\n",
     {{"ap_passphrase", 1}}},
    {"ColonInALogLine",
     "03-14 09:00:00.001 I/Castor( 401): hotspot psk: 12345678\n",
     "03-14 09:00:00.001 I/Castor( 401): hotspot psk: <removed>\n",
     {{"psk", 1}}},
    // Camel-case names.
    {"PreSharedKeyAssigned", "preSharedKey=\"camel 1\"\n", "preSharedKey=\"<removed>\"\n", {{"presharedkey", 1}}},
    {"AcronymBeforeAWord", "SSIDPassword=camel-2\n", "SSIDPassword=<removed>\n", {{"ssidpassword", 1}}},
    // JSON in logs
    {"JSONStrings",
     "{\"ssid\":\"Net\",\"psk\":\"js\\\"on\",\"password\": \"p\"}",
     "{\"ssid\":\"Net\",\"psk\":\"<removed>\",\"password\": \"<removed>\"}",
     {{"psk", 1}, {"password", 1}}},
    {"JSONNumber",
     "{\"wifi_password\":12345,\"x\":1}",
     "{\"wifi_password\":<removed>,\"x\":1}",
     {{"wifi_password", 1}}},
    {"JSONCamelCaseKeys",
     "{\"wifiPassword\":\"j1\",\"hotspotPsk\":\"j2\",\"ssid\":\"Net\"}",
     "{\"wifiPassword\":\"<removed>\",\"hotspotPsk\":\"<removed>\",\"ssid\":\"Net\"}",
     {{"wifipassword", 1}, {"hotspotpsk", 1}}},
    {"JSONInsideAJSONString",
     "{\"cfg\":\"{\\\"psk\\\":\\\"inner\\\",\\\"n\\\":1}\"}",
     "{\"cfg\":\"{\\\"psk\\\":\\\"<removed>\\\",\\\"n\\\":1}\"}",
     {{"psk", 1}}},
    {"DictionaryWithSingleQuotes",
     "{'password': 'py 1', 'ssid': 'Net'}",
     "{'password': '<removed>', 'ssid': 'Net'}",
     {{"password", 1}}},
    // XML: Android's WifiConfigStore.xml and elements named as a secret.
    {"AndroidWifiConfigStore",
     "    <string name=\"PreSharedKey\">&quot;xml 1&quot;</string>\n",
     "    <string name=\"PreSharedKey\"><removed></string>\n",
     {{"presharedkey", 1}}},
    {"XmlElement", "<psk>xml-2</psk>", "<psk><removed></psk>", {{"psk", 1}}},
    // wpa_cli commands as logs and ps show them
    {"SetNetworkQuotedForTheShell",
     "wpa_cli -i wlan0 set_network 0 psk '\"secret phrase\"'",
     "wpa_cli -i wlan0 set_network 0 psk '<removed>'",
     {{"psk", 1}}},
    {"SetNetworkUnquoted",
     "set_network 1 wep_key0 0102030405 done",
     "set_network 1 wep_key0 <removed> done",
     {{"wep_key0", 1}}},
    {"SetNetworkOfASettingThatIsNoSecret", "set_network 0 ssid \"Net\"", "set_network 0 ssid \"Net\"", {}},
    // Not secrets
    {"SettingsThatOnlyLookLikeOne",
     "key_mgmt=WPA-PSK\nmem_only_psk=1\nmemOnlyPsk=1\nsae_password_id=abc\npsk_list=x\nprivate_key=/etc/"
     "c.pem\nxpsk=1\n",
     "key_mgmt=WPA-PSK\nmem_only_psk=1\nmemOnlyPsk=1\nsae_password_id=abc\npsk_list=x\nprivate_key=/etc/"
     "c.pem\nxpsk=1\n",
     {}},
    {"WorkingDirectory", "PWD=/data/local\n", "PWD=/data/local\n", {}},
    {"ANetworkCalledPsk", "ssid=\"psk\"\n", "ssid=\"psk\"\n", {}},
    {"EmptyValues", "psk=\npassword=\"\"\npassword:\n", "psk=\npassword=\"\"\npassword:\n", {}},
    {"AKeyWordInProse", "enter the password, then psk again\n", "enter the password, then psk again\n", {}},
    {"BytesThatAreNotUTF8Stay",
     "\xff\xfe psk=\"\xe4\xbd\xa0\" \x80\n",
     "\xff\xfe psk=\"<removed>\" \x80\n",
     {{"psk", 1}}},
};

// Makes gtest show only the case name for a parameter, not a dump of the struct's bytes.
void PrintTo(const RedactCase& c, std::ostream* os)
{
    *os << c.name;
}

class Redact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redact, RemovesValuesOnly)
{
    const RedactCase& c = GetParam();
    // No token map is given, so Masked() must stay empty even for inputs that contain SSIDs or
    // addresses.
    SecretRedactor redactor;
    EXPECT_EQ(redactor.Redact(c.in), c.out);
    EXPECT_EQ(redactor.Counts(), c.counts);
    EXPECT_TRUE(redactor.Masked().empty());
}

// Read again, a redacted line shows nothing but replacements: what the
// shared file reader checks every redacted line against.
TEST_P(Redact, ReadAgainShowsOnlyReplacements)
{
    const RedactCase& c = GetParam();
    SecretRedactor redactor;
    const std::string out = redactor.Redact(c.in);
    // Splits on LF. A last line without LF is still checked, and output that ends in LF yields no
    // empty last piece, because start then equals out.size().
    std::size_t start = 0;
    while (start < out.size()) {
        // find returns npos when there is no further LF, and std::min turns that into out.size().
        const std::size_t end = std::min(out.find('\n', start), out.size());
        EXPECT_TRUE(redactor.OnlyReplacements(std::string_view(out).substr(start, end - start)))
            << out.substr(start, end - start);
        start = end + 1;
    }
    // Only an input that holds a secret must fail the check; rows such as EmptyValues come out
    // unchanged and were already checked line by line above.
    if (!c.counts.empty()) {
        EXPECT_FALSE(redactor.OnlyReplacements(c.in));
    }
}

// Each instance is named after its case, for example Cases/Redact.RemovesValuesOnly/HexPSK; gtest
// accepts only letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Cases, Redact, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RedactCase>& info) { return std::string(info.param.name); });

TEST(Redact, CountsAddUpOverLines)
{
    // One redactor across several RedactLine calls keeps running counts: two psk lines give psk 2,
    // and Total adds up every key, 2 + 1 = 3.
    SecretRedactor redactor;
    redactor.RedactLine("psk=\"a\"\n");
    redactor.RedactLine("\tpsk=b\n");
    redactor.RedactLine("password=c\n");
    EXPECT_EQ(redactor.Counts(), (std::map<std::string, int>{{"psk", 2}, {"password", 1}}));
    EXPECT_EQ(redactor.Total(), 3);
}

// Masking: what names a network or a device becomes a token; secrets go as before.
const RedactCase kMaskCases[] = {
    {"WpaSupplicantNetwork",
     "    ssid=\"MeetingRoom-5G\"\n    psk=\"p1\"\n    scan_ssid=1\n",
     "    ssid=\"<ssid-1>\"\n    psk=\"<removed>\"\n    scan_ssid=1\n",
     {{"ssid", 1}}},
    {"WpaCliStatus",
     "bssid=8c:3b:ad:21:7e:40\nssid=Lab WEP\nip_address=10.20.30.117\naddress=2c:9d:1e:4a:07:5b\n",
     "bssid=<mac-1>\nssid=<ssid-1>\nip_address=<ipv4-1>\naddress=<mac-2>\n",
     {{"mac", 2}, {"ssid", 1}, {"ipv4", 1}}},
    {"ScanResultsRow",
     "8c:3b:ad:21:7e:40\t5180\t-52\t[WPA2-PSK-CCMP][ESS]\tGuest Net\n",
     "<mac-1>\t5180\t-52\t[WPA2-PSK-CCMP][ESS]\t<ssid-1>\n",
     {{"mac", 1}, {"ssid", 1}}},
    {"ListNetworksRow", "0\tMeetingRoom\tany\t[CURRENT]\n", "0\t<ssid-1>\tany\t[CURRENT]\n", {{"ssid", 1}}},
    {"SsidAsWpaSupplicantLogsIt",
     "wlan0: Trying to associate with SSID 'Lab-2G'\n",
     "wlan0: Trying to associate with SSID '<ssid-1>'\n",
     {{"ssid", 1}}},
    {"JsonAndXml",
     "{\"ssid\":\"Net\",\"sn\":\"TD200\"} <string name=\"SSID\">&quot;Net2&quot;</string>",
     "{\"ssid\":\"<ssid-1>\",\"sn\":\"<serial-1>\"} <string name=\"SSID\"><ssid-2></string>",
     {{"ssid", 2}, {"serial", 1}}},
    {"SerialNumbers",
     "sn=TD2002607B5B07\nSerialNumber: A1B2\nro.serialno=XYZ9\n",
     "sn=<serial-1>\nSerialNumber: <serial-2>\nro.serialno=<serial-3>\n",
     {{"serial", 3}}},
    {"IfconfigKeepsLoopbackAndMasks",
     "inet addr:192.168.244.253  Bcast:192.168.244.255  Mask:255.255.255.0\n"
     "inet addr:127.0.0.1  Mask:255.0.0.0\nHWaddr 02:9d:1e:4a:07:5c\n",
     "inet addr:<ipv4-1>  Bcast:<ipv4-2>  Mask:255.255.255.0\n"
     "inet addr:127.0.0.1  Mask:255.0.0.0\nHWaddr <mac-1>\n",
     {{"ipv4", 2}, {"mac", 1}}},
    {"MacKeyBeforeAColon", "mac:2c:9d:1e:4a:07:5b\n", "mac:<mac-1>\n", {{"mac", 1}}},
    {"OneDeviceWrittenTwoWays", "a=2C-9D-1E-4A-07-5B b=2c:9d:1e:4a:07:5b\n", "a=<mac-1> b=<mac-1>\n", {{"mac", 2}}},
    {"NotAddresses",
     "v1.2.3.4 1.2.3.4.5 0.0.0.0 255.255.255.255 00:00:00:00:00:00 ff:ff:ff:ff:ff:ff "
     "00:11:22:33:44:55:66 12:34:56 2026-03-14 fw 3.2.14\n",
     "v1.2.3.4 1.2.3.4.5 0.0.0.0 255.255.255.255 00:00:00:00:00:00 ff:ff:ff:ff:ff:ff "
     "00:11:22:33:44:55:66 12:34:56 2026-03-14 fw 3.2.14\n",
     {}},
};

// Tokens are numbered per kind in first-seen order, so in WpaCliStatus the bssid becomes <mac-1>
// and the later address <mac-2>. Counts are per occurrence: one MAC written once with dashes in
// upper case and once with colons gives <mac-1> twice and a count of 2. Loopback, values after
// Mask:, all-zero and all-ones addresses, and dotted strings with the wrong number of parts stay
// as text.
class Mask : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Mask, ReplacesNamesAndAddressesWithTokens)
{
    const RedactCase& c = GetParam();
    MaskTokens tokens;
    SecretRedactor redactor(&tokens);
    // Secrets are still removed when masking: psk becomes <removed> in WpaSupplicantNetwork, and
    // Masked counts only the token kinds.
    const std::string out = redactor.Redact(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(redactor.Masked(), c.counts);
    // Checks only the first line: up to the first LF, or the whole output when there is none.
    EXPECT_TRUE(redactor.OnlyReplacements(out.substr(0, out.find('\n'))));
}

INSTANTIATE_TEST_SUITE_P(Cases, Mask, ::testing::ValuesIn(kMaskCases),
                         [](const ::testing::TestParamInfo<RedactCase>& info) { return std::string(info.param.name); });

// One value, one token, whichever file it is in; the map tells them apart
// and stays readable for names that are not UTF-8.
TEST(Mask, TheSameValueGetsTheSameTokenInEveryFile)
{
    MaskTokens tokens;
    // Both redactors share one map, so numbering continues across them: Other, first seen in the
    // second file, gets <ssid-2>, the repeated SSID keeps <ssid-1>, and the upper-case MAC maps to
    // the same entry as the lower-case one.
    SecretRedactor conf(&tokens);
    SecretRedactor status(&tokens);
    EXPECT_EQ(conf.Redact("ssid=\"Net \xff\"\nmac=2c:9d:1e:4a:07:5b\n"), "ssid=\"<ssid-1>\"\nmac=<mac-1>\n");
    EXPECT_EQ(status.Redact("ssid=Other\nssid=Net \xff\naddress=2C:9D:1E:4A:07:5B\n"),
              "ssid=<ssid-2>\nssid=<ssid-1>\naddress=<mac-1>\n");

    const nlohmann::json map = nlohmann::json::parse(tokens.ToJson());
    // A value that is not valid UTF-8 is expected under value_hex instead of value; the MAC is
    // expected in lower-case colon form.
    EXPECT_EQ(map["tokens"]["<ssid-1>"], (nlohmann::json{{"kind", "ssid"}, {"value_hex", "4e657420ff"}}));
    EXPECT_EQ(map["tokens"]["<ssid-2>"], (nlohmann::json{{"kind", "ssid"}, {"value", "Other"}}));
    EXPECT_EQ(map["tokens"]["<mac-1>"], (nlohmann::json{{"kind", "mac"}, {"value", "2c:9d:1e:4a:07:5b"}}));
    // Three entries for five masked values: the repeated SSID and the second writing of the MAC
    // reuse existing tokens.
    EXPECT_EQ(map["tokens"].size(), 3u);

    // Frozen, the map gives no new token: a value first seen now is removed.
    tokens.Freeze();
    SecretRedactor late(&tokens);
    // A known value still gets its token, an unseen one becomes <removed>, and Missed then reports
    // that a value went without a token.
    EXPECT_EQ(late.Redact("ssid=Net \xff\nssid=New\n"), "ssid=<ssid-1>\nssid=<removed>\n");
    EXPECT_TRUE(tokens.Missed());
}

// The map has a ceiling: values beyond it are removed, not given a token,
// the same way before and after it is frozen.
TEST(Mask, BeyondTheCeilingValuesAreRemoved)
{
    MaskTokens tokens;
    // Builds a distinct address from the low 24 bits of i; for example, 258 gives 10.0.1.2.
    const auto address = [](std::size_t i) {
        return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 0xFF) + "." + std::to_string(i & 0xFF);
    };
    // Fills the map exactly to kMaxTokens, so value i gets <ipv4-(i+1)>.
    for (std::size_t i = 0; i < MaskTokens::kMaxTokens; ++i) {
        ASSERT_EQ(tokens.TokenFor("ipv4", address(i)), "<ipv4-" + std::to_string(i + 1) + ">");
    }
    EXPECT_EQ(tokens.TokenFor("ipv4", address(MaskTokens::kMaxTokens)), "<removed>");
    // Past the ceiling only new values are refused; address(7) was seen before and still resolves
    // to <ipv4-8>.
    EXPECT_EQ(tokens.TokenFor("ipv4", address(7)), "<ipv4-8>");
    tokens.Freeze();
    EXPECT_EQ(tokens.TokenFor("ipv4", address(MaskTokens::kMaxTokens)), "<removed>");
    EXPECT_EQ(tokens.TokenFor("ipv4", address(9)), "<ipv4-10>");
    // Missed stays false even though a new value was asked for after Freeze, because the map was
    // already full; in the previous test a new value under the ceiling set it.
    EXPECT_FALSE(tokens.Missed());
}

TEST(Mask, TokensAreToldFromText)
{
    // Accepted: a known kind in angle brackets, a dash and decimal digits. <removed>, a missing
    // number, an unknown kind and a missing bracket count as text.
    for (const char* token : {"<ssid-1>", "<mac-12>", "<serial-3>", "<ipv4-40>"}) {
        EXPECT_TRUE(MaskTokens::IsToken(token)) << token;
    }
    for (const char* text : {"<removed>", "<ssid>", "<ssid-x>", "<key-1>", "ssid-1", "<ssid-1"}) {
        EXPECT_FALSE(MaskTokens::IsToken(text)) << text;
    }
}

}  // namespace
