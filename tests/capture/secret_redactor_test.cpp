// What the shared copy of a capture keeps and what it removes, line by line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cpp/logget/secret_redactor.h"

namespace {

struct RedactCase {
    const char* name;
    std::string in;
    std::string out;
    std::map<std::string, int> counts;
};

const RedactCase kCases[] = {
    // wpa_supplicant.conf
    {"QuotedPassPhrase", "\tpsk=\"welcome2tarn\"\n", "\tpsk=\"<removed>\"\n", {{"psk", 1}}},
    {"HexPSK",
     "    psk=5f1c0e2d9a6b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d\n",
     "    psk=<removed>\n",
     {{"psk", 1}}},
    {"CommentedPlainTextBesideTheHash", "#psk=\"plain text\"\n", "#psk=\"<removed>\"\n", {{"psk", 1}}},
    {"UpperCaseSpacesAround", "PSK = \"x y\"", "PSK = \"<removed>\"", {{"psk", 1}}},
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
    {"CRLFKept", "password=abc\r\n", "password=<removed>\r\n", {{"password", 1}}},
    {"UnclosedQuoteRunsToTheEnd", "psk=\"abc def", "psk=\"<removed>", {{"psk", 1}}},
    {"TheRestOfALogLineGoesToo", "ssid=x psk=y key_mgmt=z", "ssid=x psk=<removed>", {{"psk", 1}}},
    {"EscapedQuotesInALoggedCommand", "echo \"psk=\\\"s3cret\\\"\" > f", "echo \"psk=<removed>", {{"psk", 1}}},
    // JSON in logs
    {"JSONStrings",
     "{\"ssid\":\"Net\",\"psk\":\"js\\\"on\",\"password\": \"p\"}",
     "{\"ssid\":\"Net\",\"psk\":\"<removed>\",\"password\": \"<removed>\"}",
     {{"psk", 1}, {"password", 1}}},
    {"JSONNumber",
     "{\"wifi_password\":12345,\"x\":1}",
     "{\"wifi_password\":<removed>,\"x\":1}",
     {{"wifi_password", 1}}},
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
     "key_mgmt=WPA-PSK\nmem_only_psk=1\nsae_password_id=abc\npsk_list=x\nprivate_key=/etc/c.pem\nxpsk=1\n",
     "key_mgmt=WPA-PSK\nmem_only_psk=1\nsae_password_id=abc\npsk_list=x\nprivate_key=/etc/c.pem\nxpsk=1\n",
     {}},
    {"WorkingDirectory", "PWD=/data/local\n", "PWD=/data/local\n", {}},
    {"ANetworkCalledPsk", "ssid=\"psk\"\n", "ssid=\"psk\"\n", {}},
    {"EmptyValues", "psk=\npassword=\"\"\n", "psk=\npassword=\"\"\n", {}},
    {"ColonAfterABareWordIsProse", "password: incorrect\n", "password: incorrect\n", {}},
    {"BytesThatAreNotUTF8Stay",
     "\xff\xfe psk=\"\xe4\xbd\xa0\" \x80\n",
     "\xff\xfe psk=\"<removed>\" \x80\n",
     {{"psk", 1}}},
};

void PrintTo(const RedactCase& c, std::ostream* os)
{
    *os << c.name;
}

class Redact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redact, RemovesValuesOnly)
{
    const RedactCase& c = GetParam();
    SecretRedactor redactor;
    EXPECT_EQ(redactor.Redact(c.in), c.out);
    EXPECT_EQ(redactor.Counts(), c.counts);
}

INSTANTIATE_TEST_SUITE_P(Cases, Redact, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RedactCase>& info) { return std::string(info.param.name); });

TEST(Redact, CountsAddUpOverLines)
{
    SecretRedactor redactor;
    redactor.RedactLine("psk=\"a\"\n");
    redactor.RedactLine("\tpsk=b\n");
    redactor.RedactLine("password=c\n");
    EXPECT_EQ(redactor.Counts(), (std::map<std::string, int>{{"psk", 2}, {"password", 1}}));
    EXPECT_EQ(redactor.Total(), 3);
}

TEST(Redact, BinaryIsToldByANulByteNearTheStart)
{
    const struct {
        const char* name;
        std::string head;
        bool binary;
    } cases[] = {
        {"text", "psk=abc\n", false},
        {"empty", "", false},
        {"NUL at the start",
         std::string("\x7f"
                     "ELF\0\0",
                     6),
         true},
        {"NUL inside the probe", std::string(100, 'a') + std::string(1, '\0'), true},
        {"NUL only after the probe", std::string(SecretRedactor::kBinaryProbe, 'a') + std::string(1, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SecretRedactor::LooksBinary(c.head), c.binary);
    }
}

}  // namespace
