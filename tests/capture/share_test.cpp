// Sharing a capture: marlix-cli capture --archive and share FOLDER against a
// virtual dongle whose files hold every form of secret. The archive must hold
// every file with exactly the secret values replaced, leave out and name what
// cannot be scanned with confidence, and the folder must stay as it was;
// nothing may be left or written under an archive's name but a whole archive.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <zip.h>

#include <map>
#include <string>
#include <vector>

#include "cli_json_lines.h"
#include "qt_printers.h"
#include "test_address.h"
#include "virtual_dongle_process.h"

namespace {

using testsupport::VirtualDongleProcess;
using Counts = std::map<std::string, int>;

// Converts UTF-8 text to UTF-16LE by writing each UTF-16 code unit of the decoded string as its
// low byte, then its high byte. For example, "A" becomes 0x41 0x00. A character outside the BMP
// comes out as two code units, because QString iterates over code units.
QByteArray Utf16Le(const QByteArray& utf8)
{
    QByteArray out;
    for (const QChar c : QString::fromUtf8(utf8)) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

// A file of the capture with the secrets planted in it: their values, and
// what the archive's manifest must count for it.
struct Planted {
    QByteArray path;  // in the capture folder, as bytes
    QString remote;
    QByteArray content;
    bool append;  // to what the dongle has, else instead of it
    // The exact secret values planted in content, written as UTF-8 text. Encoded turns them into
    // the file's own encoding before they are searched for or replaced.
    std::vector<QByteArray> values;
    // Secret key name -> number of removals that the archive's manifest must list under
    // "shared"/"redacted" for this file. The keys are written in lower case, so "WEP_KEY3" and
    // "PSK" are counted as "wep_key3" and "psk".
    Counts counts;
    bool utf16 = false;                 // the file and its values are UTF-16LE
    std::string shown = std::string();  // its name in the manifest, when that is not path

    // Puts a value or the "<removed>" marker into the file's encoding, so that search and replace
    // work byte-wise on a UTF-16LE file too.
    QByteArray Encoded(const QByteArray& text) const { return utf16 ? Utf16Le(text) : text; }
    // The key that this file's counts must have in the manifest. It is the raw path, unless shown
    // gives an escaped form.
    std::string Shown() const { return shown.empty() ? path.toStdString() : shown; }
};

// An unquoted hex psk. It must be removed like the quoted ones, and it counts toward
// wpa_supplicant.conf's "psk".
const QByteArray kHexPsk = "5f1c0e2d9a6b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d";

// Lines of about 1 MiB whose "password=" ends just before, at and after the
// 1 MiB mark, where the line used to be cut into pieces.
QByteArray BoundaryLines(std::vector<QByteArray>* values)
{
    // The line prefix is 34 bytes and " password=" is 10 bytes. With key_end - 44 fill bytes,
    // "password=" therefore ends exactly key_end bytes into the line. The loop runs four times,
    // for 2^20-2 through 2^20+1; for example, key_end 1048574 needs 1048530 'z's.
    QByteArray lines;
    for (int key_end = (1 << 20) - 2; key_end <= (1 << 20) + 1; ++key_end) {
        const QByteArray value = "boundary-" + QByteArray::number(key_end) + "-value and the rest";
        lines +=
            "2026-03-14 09:00:01.000 I/Castor: " + QByteArray(key_end - 34 - 10, 'z') + " password=" + value + "\n";
        values->push_back(value);
    }
    return lines;
}

// Builds the dongle files together with their planted secrets. The four boundary values go to the
// end of video_log.txt's values. That is why its "password" count is 5: the dict-style entry plus
// four long lines.
std::vector<Planted> DonglePlants()
{
    std::vector<QByteArray> boundary;
    const QByteArray long_lines = BoundaryLines(&boundary);
    std::vector<QByteArray> video_values = {"\"log pass 7\"", "json-pass-8",   "camel-pass-24",
                                            "camel-pass-25",  "inner-pass-26", "dict pass 27"};
    video_values.insert(video_values.end(), boundary.begin(), boundary.end());
    // Each entry gives the path, the remote path, the content, append, values, counts and
    // optionally utf16. In wpa_supplicant.conf, "psk" counts 3: the commented-out one, the hex one
    // and the one with an inner quote. mem_only_psk, identity and private_key must be left alone.
    // Note the CRLF line and the single-quoted passwd. BuildInfo's value keeps its &quot; entities
    // as part of the secret. ble_log.txt starts with the UTF-16LE byte-order mark.
    return {
        {"wpa_supplicant.conf",
         "/data/wifi/wpa_supplicant.conf",
         "ctrl_interface=/var/run/wpa_supplicant\n"
         "network={\n"
         "    ssid=\"MeetingRoom-5G\"\n"
         "    #psk=\"Plain Pass 1\"\n"
         "    psk="
             + kHexPsk
             + "\n"
               "    key_mgmt=WPA-PSK\n"
               "}\n"
               "network={\n"
               "    ssid=\"Lab WEP\"\n"
               "    key_mgmt=NONE\n"
               "    wep_key0=\"wepkey00001\"\n"
               "    wep_key1=0102030405\n"
               "    wep_key2=\"wepkey00002\"\n"
               "    WEP_KEY3 = 0a0b0c0d0e\n"
               "}\n"
               "network={\n"
               "    ssid=\"Lab SAE\"\n"
               "    key_mgmt=SAE\n"
               "    sae_password=\"sae pass word\"\n"
               "    mem_only_psk=1\n"
               "}\n"
               "network={\n"
               "    ssid=\"Lab EAP\"\n"
               "    key_mgmt=WPA-EAP\n"
               "    identity=\"engineer\"\n"
               "    password=\"eap-Pass-3\"\r\n"
               "    private_key=\"/etc/cert/client.pem\"\n"
               "    private_key_passwd='key pass 4'\n"
               "}\n"
               "network={\n"
               "    ssid=\"Lab Quote\"\n"
               "    psk=\"raw\"quote-13\"\n"
               "}\n",
         false,
         {"Plain Pass 1", kHexPsk, "wepkey00001", "0102030405", "wepkey00002", "0a0b0c0d0e", "sae pass word",
          "eap-Pass-3", "key pass 4", "raw\"quote-13"},
         {{"psk", 3},
          {"wep_key0", 1},
          {"wep_key1", 1},
          {"wep_key2", 1},
          {"wep_key3", 1},
          {"sae_password", 1},
          {"password", 1},
          {"private_key_passwd", 1}}},
        {"DongleInfo.conf",
         "/etc/DongleInfo.conf",
         "[wifi]\nap_passphrase = dongle ap phrase 5\nwifi_password=Wifi-Pass-6\n",
         true,
         {"dongle ap phrase 5", "Wifi-Pass-6"},
         {{"ap_passphrase", 1}, {"wifi_password", 1}}},
        {"video_log.txt",
         "/system/log/video_log.txt",
         "\n2026-03-14 09:00:00.000 I/Castor(  401): run wpa_cli -i wlan0 set_network 0 psk '\"log pass 7\"'\n"
         "2026-03-14 09:00:00.001 I/Castor(  401): config {\"ssid\":\"Net\",\"PSK\":\"json-pass-8\"}\n"
         "2026-03-14 09:00:00.002 I/Castor(  401): ap "
         "{\"wifiPassword\":\"camel-pass-24\",\"hotspotPsk\":\"camel-pass-25\"}\n"
         "2026-03-14 09:00:00.003 I/Castor(  401): mqtt {\"cmd\":\"{\\\"psk\\\":\\\"inner-pass-26\\\"}\"}\n"
         "2026-03-14 09:00:00.004 I/Castor(  401): settings {'password': 'dict pass 27'}\n"
             + long_lines,
         true,
         video_values,
         {{"psk", 3}, {"wifipassword", 1}, {"hotspotpsk", 1}, {"password", 5}}},
        {"status.info",
         "/system/bin/status.info",
         "hotspot_psk=hotspot-9\npassword: colon-pass-14\nPassword:colon-pass-15\nap_passphrase: \"colon pass 16\"\n",
         true,
         {"hotspot-9", "colon-pass-14", "colon-pass-15", "colon pass 16"},
         {{"hotspot_psk", 1}, {"password", 2}, {"ap_passphrase", 1}}},
        {"BuildInfo",
         "/etc/BuildInfo",
         "<string name=\"PreSharedKey\">&quot;xml-pass-17&quot;</string>\n"
         "preSharedKey=\"camel-pass-18\"\n",
         true,
         {"&quot;xml-pass-17&quot;", "camel-pass-18"},
         {{"presharedkey", 2}}},
        // A NUL byte near the start no longer makes a log binary and whole.
        {"update_log.txt",
         "/system/bin/update_log.txt",
         QByteArray("2026-02-01 08:00:00.000 update: start\n") + QByteArray(1, '\0')
             + "\n2026-02-01 08:00:01.000 update: wifi password=nul-pass-21\n",
         false,
         {"nul-pass-21"},
         {{"password", 1}}},
        // A UTF-16 log is read as text, and stays UTF-16.
        {"ble_log.txt",
         "/tmp/ble_log.txt",
         "\xff\xfe" + Utf16Le("[ble] pairing\r\n[ble] passphrase=\"utf16-pass-22\"\r\n"),
         false,
         {"utf16-pass-22"},
         {{"passphrase", 1}},
         true},
    };
}

// Binary: whole when nothing in it looks like a secret, else left out.
const QByteArray kElfWithASecret = QByteArray(
                                       "\x7f"
                                       "ELF\x02\x01",
                                       6)
                                   + QByteArray(40, '\0') + "psk=binary-pass-12\n" + QByteArray("\x00\xff\x10", 3);
// Starts with the PNG signature and holds no key=value secret. A plain share must copy it whole,
// byte for byte, while a masked share must leave it out.
const QByteArray kPicture = QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x01\x02\x03\x04\x05\x06\x07\x08", 24)
                            + QByteArray(64, '\x11') + "\nno settings here\n";

// Returns an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders, then truncates or appends. The ASSERTs return only from this helper,
// so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test.
void WriteAll(const QByteArray& path, const QByteArray& bytes, bool append = false)
{
    const QString dir = QFile::decodeName(path.left(path.lastIndexOf('/')));
    QDir().mkpath(dir);
    // Through the C library: QFile cannot name a file whose name is not UTF-8.
    FILE* f = fopen(path.constData(), append ? "ab" : "wb");
    ASSERT_NE(f, nullptr) << path.toStdString();
    ASSERT_EQ(fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f), static_cast<size_t>(bytes.size()));
    fclose(f);
}

// Encodes the path the way Qt names files on disk, then writes through the byte-path overload.
void WriteAll(const QString& path, const QByteArray& bytes, bool append = false)
{
    WriteAll(QFile::encodeName(path), bytes, append);
}

// Every regular file below folder, by its name's bytes (links left out).
void ListRaw(const QByteArray& folder, const QByteArray& prefix, std::vector<QByteArray>* out)
{
    // Recurses with lstat, so symbolic links are neither followed nor listed. prefix collects the
    // relative path, for example "Castorly/".
    DIR* d = opendir(folder.constData());
    ASSERT_NE(d, nullptr) << folder.toStdString();
    while (const dirent* e = readdir(d)) {
        const QByteArray name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st;
        // Fails the test if an entry vanishes between readdir and lstat.
        ASSERT_EQ(lstat((folder + "/" + name).constData(), &st), 0);
        if (S_ISREG(st.st_mode)) {
            out->push_back(prefix + name);
        } else if (S_ISDIR(st.st_mode)) {
            ListRaw(folder + "/" + name, prefix + name + "/", out);
        }
    }
    closedir(d);
}

// Sorted, so the lists compare in order with the sorted archive entry names.
std::vector<QByteArray> ListRaw(const QString& folder)
{
    std::vector<QByteArray> files;
    ListRaw(QFile::encodeName(folder), QByteArray(), &files);
    std::sort(files.begin(), files.end());
    return files;
}

// Opens the file by its raw name bytes, so a name that is not UTF-8 can still be read. A missing
// file yields an empty array.
QByteArray ReadRaw(const QString& folder, const QByteArray& rel)
{
    QByteArray bytes;
    FILE* f = fopen((QFile::encodeName(folder) + "/" + rel).constData(), "rb");
    if (f == nullptr) {
        return bytes;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        bytes.append(buffer, static_cast<int>(n));
    }
    fclose(f);
    return bytes;
}

// Every file below the folder: relative path -> SHA-256.
std::map<QByteArray, QByteArray> Snapshot(const QString& folder)
{
    // Hashing every file before and after a share proves that the share neither changed, added nor
    // removed anything in the folder.
    std::map<QByteArray, QByteArray> files;
    for (const QByteArray& rel : ListRaw(folder)) {
        files[rel] = QCryptographicHash::hash(ReadRaw(folder, rel), QCryptographicHash::Sha256).toHex();
    }
    return files;
}

// Entry name (its bytes) -> bytes.
std::map<QByteArray, QByteArray> ReadZip(const QString& path)
{
    std::map<QByteArray, QByteArray> entries;
    int error = 0;
    // Entries are read back by raw name bytes; ZIP_FL_ENC_RAW keeps names unconverted, so the
    // \xff\xfe name is compared as bytes. An entry that cannot be stat'ed or opened is reported
    // and skipped, so it later shows up as a missing name.
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << error;
        return entries;
    }
    const zip_int64_t n = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_file_t* file = nullptr;
        if (zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &st) != 0 || (file = zip_fopen_index(zip, i, 0)) == nullptr) {
            ADD_FAILURE() << "entry " << i << ": " << zip_strerror(zip);
            continue;
        }
        // The buffer is sized from the stat'ed size, and the read must fill it exactly. A short
        // read fails the check instead of passing silently.
        QByteArray bytes(static_cast<int>(st.size), '\0');
        EXPECT_EQ(zip_fread(file, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(file);
        entries[QByteArray(st.name)] = bytes;
    }
    zip_close(zip);
    return entries;
}

nlohmann::json ParseJson(const QByteArray& bytes)
{
    // Parses without exceptions. Bad input gives a discarded value, which makes the later
    // is_object or equality checks fail instead of crashing the test.
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

// What sits beside the capture folders, but the folders.
QStringList Beside(const QString& folder)
{
    // Hidden and System entries are included, so dot-files and symbolic links beside the folder
    // are seen too. Only the folder itself is dropped. The list therefore shows archives, token
    // maps, temporary files and links.
    QStringList names =
        QDir(QFileInfo(folder).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(QFileInfo(folder).fileName());
    names.sort();
    return names;
}

QString HostTag()
{
    // The first 8 hex digits of the SHA-256 of the host name. The tests build temporary-file names
    // with it, in the form FOLDER.sharing-HOST-PID-RANDOM.tmp.
    return QString::fromLatin1(
        QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

class Share : public ::testing::Test {
protected:
    // Every test writes its config, captures and archives under this temporary data folder.
    void SetUp() override { ASSERT_TRUE(data_.isValid()); }

    void StartDongle()
    {
        QString error;
        // The dongle must be started before its address and MQTT port are written into config.ini.
        // The CLI, run with --data-dir, reads them from there to reach it.
        ASSERT_TRUE(dongle_.Start(e2e::AddressForCurrentTest(), {}, &error)) << error.toStdString();
        QSettings settings(data_.filePath("config.ini"), QSettings::IniFormat);
        settings.setValue("server/ip_addr", dongle_.Address());
        settings.setValue("server/mqtt_port", QString::number(dongle_.MqttPort()));
    }

    // marlix-cli --json with args; its events, the result last.
    std::vector<nlohmann::json> Cli(const QStringList& args, int expected_exit,
                                    const std::string& required_event = "archive")
    {
        QProcess cli;
        cli.setProcessChannelMode(QProcess::SeparateChannels);
        // --json and --data-dir are always placed before the subcommand, so every run reports in
        // JSON lines and uses the test's own data folder.
        cli.start(MARLIX_CLI, QStringList{"--json", "--data-dir", data_.path()} + args);
        // Waits up to 180 s. Only stdout is parsed; stderr is kept separate.
        EXPECT_TRUE(cli.waitForFinished(180000));
        const std::string out = cli.readAllStandardOutput().toStdString();
        EXPECT_EQ(cli.exitCode(), expected_exit) << out;
        // The lines must be valid JSON and must hold required_event. If nothing parses, one empty
        // object is added, so callers can always take back().
        auto events = testsupport::CheckJsonLines(out, cli.exitCode(), {required_event});
        if (events.empty()) {
            events.push_back(nlohmann::json::object());
        }
        return events;
    }

    // Returns the first event with that name, or an empty object. value() on the result then
    // yields the default instead of throwing.
    static nlohmann::json Event(const std::vector<nlohmann::json>& events, const std::string& name)
    {
        for (const nlohmann::json& e : events) {
            if (e.value("event", "") == name) {
                return e;
            }
        }
        return nlohmann::json::object();
    }

    // Collects the human-readable text of each "line" event, in output order.
    static std::vector<std::string> Lines(const std::vector<nlohmann::json>& events)
    {
        std::vector<std::string> lines;
        for (const nlohmann::json& e : events) {
            if (e.value("event", "") == "line") {
                lines.push_back(e.value("text", ""));
            }
        }
        return lines;
    }

    // The archive holds every file of the folder under the folder's name but
    // those left out, each as it is with exactly the planted values replaced,
    // and a manifest that counts them; no planted value is anywhere in it.
    // left_out: path -> its name in the manifest.
    void ExpectArchive(const QString& archive, const QString& folder, const std::vector<Planted>& plants,
                       const std::map<QByteArray, std::string>& left_out = {})
    {
        // top is the folder's own name, for example "DongleLog_x/". Every entry must sit under it.
        const std::map<QByteArray, QByteArray> entries = ReadZip(archive);
        const QByteArray top = QFileInfo(folder).fileName().toUtf8() + "/";
        std::vector<QByteArray> values;
        nlohmann::json redacted = nlohmann::json::object();
        // Each value is checked in both its encoded and its UTF-8 form, so a UTF-16 secret must
        // not survive in either. The expected "redacted" object is keyed by Shown().
        for (const Planted& p : plants) {
            for (const QByteArray& v : p.values) {
                values.push_back(p.Encoded(v));
                values.push_back(v);
            }
            redacted[p.Shown()] = p.counts;
        }
        std::vector<QByteArray> expected_names;
        // Every regular file in the folder is expected under top, except those left out. Each
        // left-out file must be missing from the archive.
        for (const QByteArray& rel : ListRaw(folder)) {
            if (left_out.count(rel) != 0) {
                EXPECT_EQ(entries.count(top + rel), 0u) << rel.toStdString();
                continue;
            }
            expected_names.push_back(top + rel);
            // The manifest's name is expected, but its content is checked below, because the share
            // adds a "shared" part to it.
            if (rel == "manifest.json") {
                continue;
            }
            // The expected bytes are the file with every occurrence of each value replaced by the
            // encoded marker. The ASSERT ensures that each planted value really reached the file
            // first; otherwise the check would pass trivially.
            QByteArray want = ReadRaw(folder, rel);
            for (const Planted& p : plants) {
                if (p.path == rel) {
                    for (const QByteArray& v : p.values) {
                        ASSERT_TRUE(want.contains(p.Encoded(v))) << rel.toStdString() << ": " << v.toStdString();
                        want.replace(p.Encoded(v), p.Encoded("<removed>"));
                    }
                }
            }
            const auto entry = entries.find(top + rel);
            ASSERT_NE(entry, entries.end()) << rel.toStdString();
            // The entry must match byte for byte, so any change outside the secret values fails
            // the check, such as line endings, a lost NUL byte or re-encoding.
            EXPECT_TRUE(entry->second == want)
                << rel.toStdString() << ": " << entry->second.size() << " bytes, " << want.size() << " expected";
        }
        std::vector<QByteArray> names;
        // std::map keeps names sorted, and comparing them with the sorted expected names rules out
        // extra entries. Here every entry is also searched for every planted value.
        for (const auto& e : entries) {
            names.push_back(e.first);
            for (const QByteArray& v : values) {
                EXPECT_FALSE(e.second.contains(v)) << e.first.toStdString() << " holds " << v.left(60).toStdString();
            }
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(names, expected_names);

        // The capture's own manifest, what was removed per file, by kind, and
        // what was left out.
        const auto manifest = entries.find(top + "manifest.json");
        ASSERT_NE(manifest, entries.end());
        nlohmann::json shared_doc = ParseJson(manifest->second);
        ASSERT_TRUE(shared_doc.is_object());
        // The counts per file and key must match exactly, so a missed secret or a secret counted
        // twice fails.
        EXPECT_EQ(shared_doc["shared"]["redacted"], redacted);
        nlohmann::json named = nlohmann::json::object();
        // Each expected left-out name must have a non-empty reason. Because the whole object must
        // then equal named, no other file may be listed.
        for (const auto& out : left_out) {
            named[out.second] = shared_doc["shared"]["left_out"].value(out.second, "");
            EXPECT_FALSE(named[out.second].get<std::string>().empty()) << out.second;
        }
        EXPECT_EQ(shared_doc["shared"]["left_out"], named);
        // Once "shared" is removed, the archived manifest must be the folder's manifest.json
        // unchanged.
        shared_doc.erase("shared");
        EXPECT_EQ(shared_doc, ParseJson(ReadAll(folder + "/manifest.json")));
    }

    QTemporaryDir data_;
    VirtualDongleProcess dongle_;
};

TEST_F(Share, CaptureArchiveThenShareWithASubFolder)
{
    ASSERT_NO_FATAL_FAILURE(StartDongle());
    std::vector<Planted> plants = DonglePlants();
    for (const Planted& p : plants) {
        // Puts each plant on the dongle's host side, appending to or replacing what the dongle
        // already has, before the capture reads it.
        ASSERT_NO_FATAL_FAILURE(WriteAll(dongle_.HostPath(p.remote), p.content, p.append));
    }

    const auto captured = Cli({"capture", "--archive"}, 0);
    const nlohmann::json result = captured.back();
    ASSERT_TRUE(result.contains("folder") && result.contains("archive")) << result.dump();
    const QString folder = QString::fromStdString(result["folder"]);
    const QString first = QString::fromStdString(result["archive"]);
    // The first archive of a folder takes the folder's name plus ".zip".
    EXPECT_EQ(first, folder + ".zip");
    // The folder holds what the dongle has, secrets included.
    for (const Planted& p : plants) {
        // The capture folder keeps the secrets; only the archive is redacted.
        EXPECT_TRUE(ReadRaw(folder, p.path) == dongle_.ReadRemote(p.remote)) << p.path.toStdString();
    }
    // Compares the archive with the folder as it was just after capture.
    ExpectArchive(first, folder, plants);
    // The archive's path and SHA-256 come last.
    const QByteArray sha = QCryptographicHash::hash(ReadAll(first), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(result.value("sha256", ""), sha.toStdString());
    // The same digest must appear in the result, in the "archive" event and as the last text line.
    EXPECT_EQ(Event(captured, "archive").value("sha256", ""), sha.toStdString());
    ASSERT_FALSE(Lines(captured).empty());
    EXPECT_EQ(Lines(captured).back(), "SHA-256: " + sha.toStdString());

    // The sender's logs sit in a sub-folder, with binary files and a name
    // that is not UTF-8 (kept under its own bytes, named with them escaped);
    // share the folder again.
    const Planted sender{
        "Castorly/sender.log", QString(),          "[Castor] connecting with passphrase=\"sender-11\"\n", false,
        {"sender-11"},         {{"passphrase", 1}}};
    // The name holds the bytes \xff\xfe, which are not valid UTF-8. The file is stored under those
    // bytes, and the manifest names it with them escaped (the eighth field).
    const Planted raw_name{"Castorly/\xff\xfe-old.log",
                           QString(),
                           "[Castor] psk=raw-name-23\n",
                           false,
                           {"raw-name-23"},
                           {{"psk", 1}},
                           false,
                           "Castorly/\\xff\\xfe-old.log"};
    // The sub-folder's files are added after the capture, so the next share has to pick them up.
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/" + QString::fromUtf8(sender.path), sender.content));
    // Written by raw bytes, because QString cannot carry the name.
    ASSERT_NO_FATAL_FAILURE(WriteAll(QFile::encodeName(folder) + "/" + raw_name.path, raw_name.content));
    // An ELF-like file with a psk inside. As binary it cannot be redacted, so the share must leave
    // it out.
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/Castorly/crash.bin", kElfWithASecret));
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/Castorly/screen.png", kPicture));
    plants.push_back(sender);
    plants.push_back(raw_name);
    // Both are saved now, to prove that the share changes neither the first archive nor the
    // folder.
    const QByteArray first_bytes = ReadAll(first);
    const auto before = Snapshot(folder);

    const auto shared = Cli({"share", folder}, 0);
    const QString second = QString::fromStdString(shared.back().value("archive", ""));
    // The archive already there stays as it was; the new one takes the next name.
    EXPECT_EQ(second, folder + "_2.zip");
    EXPECT_TRUE(ReadAll(first) == first_bytes);
    EXPECT_EQ(Snapshot(folder), before);
    // The two added plants extend the expected redactions. crash.bin is the only file left out.
    ExpectArchive(second, folder, plants, {{"Castorly/crash.bin", "Castorly/crash.bin"}});
    // The binary file without secrets went in whole; the one with a secret is named.
    EXPECT_TRUE(ReadZip(second).at(QFileInfo(folder).fileName().toUtf8() + "/Castorly/screen.png") == kPicture);
    const std::vector<std::string> lines = Lines(shared);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               // The text line names the left-out file, followed by its reason in
                               // parentheses.
                               return l.rfind("Left out of the archive: Castorly/crash.bin (", 0) == 0;
                           }),
              lines.end());
    // The archive event reports exactly one left-out file.
    EXPECT_EQ(Event(shared, "archive")["left_out"].size(), 1u);
}

// With --mask, what names the network and the dongle becomes a token, the
// same in every file; the token map lies beside the archive, never in it. A
// case id goes into the archive's name and manifest.
TEST_F(Share, MaskedWithACaseId)
{
    ASSERT_NO_FATAL_FAILURE(StartDongle());
    // capture --archive takes the same options.
    const auto captured = Cli({"capture", "--archive", "--mask", "--case", "CASE-1"}, 0);
    const QString folder = QString::fromStdString(captured.back().value("folder", ""));
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(Event(captured, "archive").value("path", ""), (folder + "_case-CASE-1.zip").toStdString());
    EXPECT_EQ(Event(captured, "archive").value("token_map", ""), (folder + "_case-CASE-1.tokens.json").toStdString());
    EXPECT_TRUE(QFileInfo(folder + "_case-CASE-1.tokens.json").isFile());
    // Added after the capture, so only the share's archive can show how binary data is treated
    // under --mask.
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/Castorly/screen.png", kPicture));

    // A case id may contain '.', '_' and '-', and it is used in the name unchanged.
    const auto shared = Cli({"share", "--mask", "--case", "CASE-42.a_b", folder}, 0);
    const nlohmann::json archive_event = Event(shared, "archive");
    const QString archive = QString::fromStdString(archive_event.value("path", ""));
    const QString map_path = QString::fromStdString(archive_event.value("token_map", ""));
    EXPECT_EQ(archive, folder + "_case-CASE-42.a_b.zip");
    EXPECT_EQ(map_path, folder + "_case-CASE-42.a_b.tokens.json");
    EXPECT_EQ(archive_event.value("sha256", ""),
              QCryptographicHash::hash(ReadAll(archive), QCryptographicHash::Sha256).toHex().toStdString());
    const QFileInfo map_info(map_path);
    // The token map must be a real file, not a link.
    ASSERT_TRUE(map_info.isFile() && !map_info.isSymLink());

    // The token of each value, from the map.
    const nlohmann::json map = ParseJson(ReadAll(map_path));
    // Inverts the map's "tokens" object, whose keys are tokens and whose entries hold "value", so
    // that each value can be looked up. A value missing from the map gives an empty token, which
    // then fails its prefix check.
    std::map<std::string, std::string> token_of;
    for (const auto& t : map["tokens"].items()) {
        token_of[t.value().value("value", "")] = t.key();
    }
    const std::string ssid = token_of["MeetingRoom-5G"];
    const std::string mac = token_of["2c:9d:1e:4a:07:5b"];
    const std::string serial = token_of["TD2002607B5B07"];
    const std::string address = token_of["10.20.30.117"];
    // Each token begins with its kind, for example "<ssid-".
    EXPECT_EQ(ssid.rfind("<ssid-", 0), 0u) << map.dump();
    EXPECT_EQ(mac.rfind("<mac-", 0), 0u) << map.dump();
    EXPECT_EQ(serial.rfind("<serial-", 0), 0u) << map.dump();
    EXPECT_EQ(address.rfind("<ipv4-", 0), 0u) << map.dump();

    const std::map<QByteArray, QByteArray> entries = ReadZip(archive);
    const QByteArray top = QFileInfo(folder).fileName().toUtf8() + "/";
    // No token map may enter the archive, and none of these five strings may appear in any entry.
    for (const auto& e : entries) {
        EXPECT_FALSE(e.first.endsWith(".tokens.json")) << e.first.toStdString();
        for (const QByteArray value :
             {"MeetingRoom-5G", "2c:9d:1e:4a:07:5b", "TD2002607B5B07", "10.20.30.117", "welcome2tarn"}) {
            EXPECT_FALSE(e.second.contains(value)) << e.first.toStdString() << " holds " << value.toStdString();
        }
    }
    // One value, one token, in every file and form it appears in.
    const std::map<QByteArray, std::vector<std::string>> wanted = {
        {"wpa_supplicant.conf", {"ssid=\"" + ssid + "\"", "psk=\"<removed>\""}},
        {"DongleInfo.conf", {"sn=" + serial, "mac=" + mac}},
        {"wifi_status.info",
         {"HWaddr " + mac, "inet addr:" + address, "ssid=" + ssid + "\n", "address=" + mac, "\t" + ssid + "\n"}},
    };
    for (const auto& file : wanted) {
        // A missing entry counts as empty, so each expected text fails on its own line instead of
        // the lookup throwing.
        const QByteArray content = entries.count(top + file.first) != 0 ? entries.at(top + file.first) : QByteArray();
        for (const std::string& text : file.second) {
            EXPECT_TRUE(content.contains(QByteArray::fromStdString(text))) << file.first.toStdString() << ": " << text;
        }
    }
    // Binary data cannot be masked: named, left out.
    EXPECT_EQ(entries.count(top + "Castorly/screen.png"), 0u);
    const nlohmann::json manifest = ParseJson(
        entries.count(top + "manifest.json") != 0 ? entries.at(top + "manifest.json") : QByteArray())["shared"];
    EXPECT_EQ(manifest.value("case", ""), "CASE-42.a_b");
    EXPECT_TRUE(manifest["left_out"].contains("Castorly/screen.png")) << manifest.dump();
    // The SSID appears more than once in wifi_status.info, so the masked count for it must be at
    // least 2.
    EXPECT_GE(manifest["masked"]["wifi_status.info"].value("ssid", 0), 2) << manifest.dump();
    EXPECT_EQ(manifest["redacted"]["wpa_supplicant.conf"], (Counts{{"psk", 1}}));
}

// A case id must not reach outside the folder nor make a name Windows refuses.
TEST_F(Share, CaseIdsAndOptionsAreChecked)
{
    // The folder is created by hand; these cases need no dongle.
    const QString folder = data_.filePath("log/DongleLog_2026-01-02_03-04-05");
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/video_log.txt", "psk=inside\n"));
    // Each case must fail with exit code 2 and an "error" event. Among them are ids that would
    // leave the folder, hidden or option-like ids, ids with a space, colon or non-ASCII letter,
    // and a 65-character id. The last two cases use --mask or --case on a capture without
    // --archive.
    const struct {
        const char* name;
        QStringList args;
    } cases[] = {
        {"parent folder", {"share", "--case", "../up", folder}},
        {"separator", {"share", "--case", "a/b", folder}},
        {"backslash", {"share", "--case", "a\\b", folder}},
        {"empty", {"share", "--case", "", folder}},
        {"hidden", {"share", "--case", ".x", folder}},
        {"option-like", {"share", "--case", "-x", folder}},
        {"space", {"share", "--case", "a b", folder}},
        {"colon", {"share", "--case", "C:x", folder}},
        {"not ASCII", {"share", "--case", QStringLiteral("f\u00fcr"), folder}},
        {"too long", {"share", "--case", QString(65, 'a'), folder}},
        {"no id", {"share", folder, "--case"}},
        {"mask without archive", {"capture", "--mask"}},
        {"case without archive", {"capture", "--case", "A1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cli(c.args, 2, "error");
        // A rejected run must leave nothing beside the folder, not even a partial file.
        EXPECT_EQ(Beside(folder), QStringList());
    }
    // A plain alphanumeric id is accepted and goes into the archive's name.
    const auto fine = Cli({"share", "--case", "INC0012345", folder}, 0);
    EXPECT_EQ(fine.back().value("archive", ""), (folder + "_case-INC0012345.zip").toStdString());
}

// Names of archives and token maps are never written through: a link there,
// even one to nothing, takes the name.
TEST_F(Share, ArchiveNamesAreNeverWrittenThrough)
{
    const QString folder = data_.filePath("log/DongleLog_2026-01-02_03-04-05");
    const QString outside = data_.filePath("outside");
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/video_log.txt", "ssid=Net\npsk=inside\n"));
    ASSERT_TRUE(QDir().mkpath(outside));
    // Both links point at files that do not exist yet. If a share wrote through them, the writes
    // would land in outside.
    ASSERT_TRUE(QFile::link(outside + "/archive.zip", folder + ".zip"));
    ASSERT_TRUE(QFile::link(outside + "/tokens.json", folder + "_3.tokens.json"));

    const auto plain = Cli({"share", folder}, 0);
    // The link at FOLDER.zip counts as taken, so the share writes FOLDER_2.zip and reports the
    // link under "kept".
    EXPECT_EQ(plain.back().value("archive", ""), (folder + "_2.zip").toStdString());
    EXPECT_EQ(Event(plain, "archive")["kept"], nlohmann::json::array({(folder + ".zip").toStdString()}));
    const auto masked = Cli({"share", "--mask", folder}, 0);
    // A masked share needs both the archive name and the token-map name free. The link at
    // _3.tokens.json rules out _3, so both take _4.
    EXPECT_EQ(masked.back().value("archive", ""), (folder + "_4.zip").toStdString());
    EXPECT_EQ(Event(masked, "archive").value("token_map", ""), (folder + "_4.tokens.json").toStdString());

    // outside must still be empty: nothing was written through either link.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(QFileInfo(folder + ".zip").isSymLink());
    EXPECT_TRUE(QFileInfo(folder + "_3.tokens.json").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(folder + "_3.zip"));
    EXPECT_EQ(ReadZip(folder + "_4.zip").at("DongleLog_2026-01-02_03-04-05/video_log.txt"),
              QByteArray("ssid=<ssid-1>\npsk=<removed>\n"));
}

// A process id that no process has now.
qint64 EndedPid()
{
    // Starts "true" and waits for it to finish, then returns its id, which no running process
    // holds any more. Returns 0 if it cannot start.
    QProcess p;
    p.start("true", QStringList());
    if (!p.waitForStarted()) {
        return 0;
    }
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

// The temporary files a share leaves when it is cut off are removed by the
// next share of the folder, if their process has ended on this host; no
// other file goes.
TEST_F(Share, TemporaryFilesOfSharesCutOffGo)
{
    const QString folder = data_.filePath("log/DongleLog_2026-01-02_03-04-05");
    const QString log = data_.filePath("log");
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/video_log.txt", "psk=inside\n"));
    const qint64 ended = EndedPid();
    ASSERT_GT(ended, 0);
    const QString name = QFileInfo(folder).fileName();
    // Builds a temporary name in the form FOLDER.sharing-HOST-PID-RANDOM.tmp.
    const auto temporary = [&](const QString& folder_name, const QString& host, qint64 pid, const char* random) {
        return QStringLiteral("%1.sharing-%2-%3-%4.tmp").arg(folder_name, host).arg(pid).arg(random);
    };
    // Only this file meets every condition for removal: this folder, this host, and a process that
    // has ended.
    const QString stale = temporary(name, HostTag(), ended, "0000abcd");
    // Each of these differs in one respect and must stay: the process is still running (this
    // test's own id), the host is another, or the folder is another. The last one does not match
    // the pattern at all. The other host tag is chosen so that it never equals this one.
    const QStringList stay = {
        temporary(name, HostTag(), QCoreApplication::applicationPid(), "0000abce"),             // still running
        temporary(name, HostTag() == "00000000" ? "11111111" : "00000000", ended, "0000abd0"),  // another host
        temporary("DongleLog_other", HostTag(), ended, "0000abd1"),                             // another folder
        name + ".zip.part",
    };
    QStringList planted = stay;
    planted << stale;
    for (const QString& file : planted) {
        ASSERT_NO_FATAL_FAILURE(WriteAll(log + "/" + file, "partial"));
    }
    const QString linked = temporary(name, HostTag(), ended, "0000abcf");
    // A link with a stale name still stays, because it is not a regular file.
    ASSERT_TRUE(QFile::link(log + "/" + stay[0], log + "/" + linked));

    const auto shared = Cli({"share", folder}, 0);
    // Nothing beside the folder took FOLDER.zip, so the share uses that name.
    EXPECT_EQ(shared.back().value("archive", ""), (folder + ".zip").toStdString());
    const std::vector<std::string> lines = Lines(shared);
    // Each removal is reported in a text line that names the file.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Removed " + stale.toStdString() + ", left behind by a share that was cut off"),
              lines.end());
    QStringList expected = stay;
    expected << linked << name + ".zip";
    expected.sort();
    EXPECT_EQ(Beside(folder), expected);
}

// Writes about `bytes` of log lines that deflate slowly (random hex).
void WriteBigLog(const QString& path, qint64 bytes)
{
    // The same seed gives the same content on every run. Each line is "frame ", 64 hex digits and
    // a newline, 71 bytes in all. A chunk grows to the first size of at least 2^20 bytes: 14769
    // lines, 1048599 bytes.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QRandomGenerator rng(7);
    QByteArray chunk;
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        chunk.clear();
        while (chunk.size() < (1 << 20)) {
            const quint64 words[4] = {rng.generate64(), rng.generate64(), rng.generate64(), rng.generate64()};
            chunk += "frame " + QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex() + "\n";
        }
        ASSERT_EQ(file.write(chunk), chunk.size());
    }
}

// A share killed mid-write leaves no file under an archive's name, so the
// next share writes FOLDER.zip, and it removes what the killed one left.
TEST_F(Share, AKilledShareLeavesNoArchive)
{
    const QString folder = data_.filePath("log/DongleLog_2026-01-02_03-04-05");
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/video_log.txt", "psk=inside\n"));
    ASSERT_NO_FATAL_FAILURE(WriteBigLog(folder + "/logcat.txt", qint64(96) << 20));

    QProcess share;
    // Without --json, stderr goes to the test's output and stdout is not read.
    share.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    share.start(MARLIX_CLI, QStringList{"--data-dir", data_.path(), "share", folder});
    ASSERT_TRUE(share.waitForStarted());
    // Killed as soon as it has written anything beside the folder.
    QElapsedTimer waited;
    waited.start();
    // Polls every 5 ms, for up to 120 s, until anything appears beside the folder. The 96 MiB log
    // keeps the share writing long enough for the kill to land mid-write.
    while (Beside(folder).isEmpty() && share.state() == QProcess::Running && waited.elapsed() < 120000) {
        QThread::msleep(5);
    }
    ASSERT_EQ(share.state(), QProcess::Running) << "the share ended before it could be killed";
    // The process is killed with no chance to clean up, so whatever it had written stays behind.
    share.kill();
    share.waitForFinished();
    const QStringList left = Beside(folder);
    // Exactly one file is left. It is the share's temporary file, never something under an
    // archive's name.
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    EXPECT_FALSE(left[0].endsWith(".zip")) << left[0].toStdString();
    EXPECT_TRUE(left[0].startsWith(QFileInfo(folder).fileName() + ".sharing-")) << left[0].toStdString();

    // Its process has ended on this host, so the next share removes the leftover and writes
    // FOLDER.zip as the only file beside the folder.
    const auto again = Cli({"share", folder}, 0);
    EXPECT_EQ(again.back().value("archive", ""), (folder + ".zip").toStdString());
    EXPECT_EQ(Beside(folder), QStringList{QFileInfo(folder).fileName() + ".zip"});
}

}  // namespace
