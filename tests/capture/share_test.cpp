// Sharing a capture: marlix-cli capture --archive and share FOLDER against a
// virtual dongle whose files hold every kind of secret. The archive must hold
// every file with exactly the secret values replaced, and the folder must stay
// as it was.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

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

// A file of the capture with the secrets planted in it: their values, and
// what the archive's manifest must count for it.
struct Planted {
    QString path;  // in the capture folder
    QString remote;
    QByteArray content;
    bool append;  // to what the dongle has, else instead of it
    std::vector<QByteArray> values;
    Counts counts;
};

const QByteArray kHexPsk = "5f1c0e2d9a6b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d";

std::vector<Planted> DonglePlants()
{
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
               "}\n",
         false,
         {"Plain Pass 1", kHexPsk, "wepkey00001", "0102030405", "wepkey00002", "0a0b0c0d0e", "sae pass word",
          "eap-Pass-3", "key pass 4"},
         {{"psk", 2},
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
         "2026-03-14 09:00:00.001 I/Castor(  401): config {\"ssid\":\"Net\",\"PSK\":\"json-pass-8\"}\n",
         true,
         {"\"log pass 7\"", "json-pass-8"},
         {{"psk", 2}}},
        {"status.info",
         "/system/bin/status.info",
         "hotspot_psk=hotspot-9\n",
         true,
         {"hotspot-9"},
         {{"hotspot_psk", 1}}},
    };
}

// Binary: passes whole, even what looks like a setting inside it.
const QByteArray kBinary = QByteArray(
                               "\x7f"
                               "ELF\x02\x01",
                               6)
                           + QByteArray(40, '\0') + "psk=not-touched\n" + QByteArray("\x00\xff\x10", 3);

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes, bool append = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(append ? QIODevice::Append : QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every file below the folder: relative path -> SHA-256.
std::map<QString, QByteArray> Snapshot(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] =
            QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256).toHex();
    }
    return files;
}

// Entry name -> bytes.
std::map<QString, QByteArray> ReadZip(const QString& path)
{
    std::map<QString, QByteArray> entries;
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << error;
        return entries;
    }
    const zip_int64_t n = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_file_t* file = nullptr;
        if (zip_stat_index(zip, i, 0, &st) != 0 || (file = zip_fopen_index(zip, i, 0)) == nullptr) {
            ADD_FAILURE() << "entry " << i << ": " << zip_strerror(zip);
            continue;
        }
        QByteArray bytes(static_cast<int>(st.size), '\0');
        EXPECT_EQ(zip_fread(file, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(file);
        entries[QString::fromUtf8(st.name)] = bytes;
    }
    zip_close(zip);
    return entries;
}

nlohmann::json ParseJson(const QByteArray& bytes)
{
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

class Share : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(data_.isValid()); }

    void StartDongle()
    {
        QString error;
        ASSERT_TRUE(dongle_.Start(e2e::AddressForCurrentTest(), {}, &error)) << error.toStdString();
        QSettings settings(data_.filePath("config.ini"), QSettings::IniFormat);
        settings.setValue("server/ip_addr", dongle_.Address());
        settings.setValue("server/mqtt_port", QString::number(dongle_.MqttPort()));
    }

    // marlix-cli --json with args; its result object.
    nlohmann::json Cli(const QStringList& args, int expected_exit, const std::string& required_event = "archive")
    {
        QProcess cli;
        cli.setProcessChannelMode(QProcess::SeparateChannels);
        cli.start(MARLIX_CLI, QStringList{"--json", "--data-dir", data_.path()} + args);
        EXPECT_TRUE(cli.waitForFinished(120000));
        const std::string out = cli.readAllStandardOutput().toStdString();
        EXPECT_EQ(cli.exitCode(), expected_exit) << out;
        const auto events = testsupport::CheckJsonLines(out, cli.exitCode(), {required_event});
        return events.empty() ? nlohmann::json::object() : events.back();
    }

    // The archive holds every file of the folder under the folder's name,
    // each as it is with exactly the planted values replaced, and a manifest
    // that counts them; no planted value is anywhere in it.
    void ExpectArchive(const QString& archive, const QString& folder, const std::vector<Planted>& plants)
    {
        const std::map<QString, QByteArray> entries = ReadZip(archive);
        const QString top = QFileInfo(folder).fileName() + "/";
        std::vector<QByteArray> values;
        nlohmann::json redacted = nlohmann::json::object();
        for (const Planted& p : plants) {
            values.insert(values.end(), p.values.begin(), p.values.end());
            redacted[p.path.toStdString()] = p.counts;
        }
        std::vector<QString> expected_names;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = QDir(folder).relativeFilePath(it.next());
            expected_names.push_back(top + rel);
            if (rel == "manifest.json") {
                continue;
            }
            QByteArray want = ReadAll(folder + "/" + rel);
            for (const Planted& p : plants) {
                if (p.path == rel) {
                    for (const QByteArray& v : p.values) {
                        ASSERT_TRUE(want.contains(v)) << rel.toStdString() << ": " << v.toStdString();
                        want.replace(v, "<removed>");
                    }
                }
            }
            const auto entry = entries.find(top + rel);
            ASSERT_NE(entry, entries.end()) << rel.toStdString();
            EXPECT_TRUE(entry->second == want)
                << rel.toStdString() << ": " << entry->second.size() << " bytes, " << want.size() << " expected";
        }
        std::vector<QString> names;
        for (const auto& e : entries) {
            names.push_back(e.first);
            for (const QByteArray& v : values) {
                EXPECT_FALSE(e.second.contains(v)) << e.first.toStdString() << " holds " << v.toStdString();
            }
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(names, expected_names);

        // The capture's own manifest, and what was removed per file, by kind.
        const auto manifest = entries.find(top + "manifest.json");
        ASSERT_NE(manifest, entries.end());
        nlohmann::json shared_doc = ParseJson(manifest->second);
        ASSERT_TRUE(shared_doc.is_object());
        EXPECT_EQ(shared_doc["shared"]["redacted"], redacted);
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
        ASSERT_NO_FATAL_FAILURE(WriteAll(dongle_.HostPath(p.remote), p.content, p.append));
    }
    ASSERT_NO_FATAL_FAILURE(WriteAll(dongle_.HostPath("/tmp/ble_log.txt"), kBinary));

    const nlohmann::json captured = Cli({"capture", "--archive"}, 0);
    ASSERT_TRUE(captured.contains("folder") && captured.contains("archive")) << captured.dump();
    const QString folder = QString::fromStdString(captured["folder"]);
    const QString first = QString::fromStdString(captured["archive"]);
    EXPECT_EQ(first, folder + ".zip");
    // The folder holds what the dongle has, secrets included.
    for (const Planted& p : plants) {
        EXPECT_TRUE(ReadAll(folder + "/" + p.path) == dongle_.ReadRemote(p.remote)) << p.path.toStdString();
    }
    EXPECT_TRUE(ReadAll(folder + "/ble_log.txt") == kBinary);
    ExpectArchive(first, folder, plants);

    // The sender's logs sit in a sub-folder; share the folder again.
    const Planted sender{
        "Castorly/sender.log", QString(),          "[Castor] connecting with passphrase=\"sender-11\"\n", false,
        {"sender-11"},         {{"passphrase", 1}}};
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/" + sender.path, sender.content));
    plants.push_back(sender);
    const QByteArray first_bytes = ReadAll(first);
    const auto before = Snapshot(folder);

    const nlohmann::json shared = Cli({"share", folder}, 0);
    const QString second = QString::fromStdString(shared.value("archive", ""));
    // The archive already there stays as it was; the new one takes the next name.
    EXPECT_EQ(second, folder + "_2.zip");
    EXPECT_TRUE(ReadAll(first) == first_bytes);
    EXPECT_EQ(Snapshot(folder), before);
    ExpectArchive(second, folder, plants);
}

// A folder a capture did not finish (no manifest) with links in it: links may
// point anywhere, so they stay out; the archive still gets a manifest.
TEST_F(Share, LinksStayOutAndAManifestIsAlwaysThere)
{
    const QString folder = data_.filePath("log/DongleLog_2026-01-02_03-04-05");
    ASSERT_NO_FATAL_FAILURE(WriteAll(folder + "/video_log.txt", "psk=inside\n"));
    ASSERT_NO_FATAL_FAILURE(WriteAll(data_.filePath("outside.conf"), "psk=outside\n"));
    ASSERT_TRUE(QFile::link(data_.filePath("outside.conf"), folder + "/linked.conf"));
    ASSERT_TRUE(QFile::link(data_.path(), folder + "/linked_dir"));

    const nlohmann::json shared = Cli({"share", folder}, 0);
    const auto entries = ReadZip(QString::fromStdString(shared.value("archive", "")));
    std::vector<QString> names;
    for (const auto& e : entries) {
        names.push_back(e.first);
    }
    const QString top = "DongleLog_2026-01-02_03-04-05/";
    EXPECT_EQ(names, (std::vector<QString>{top + "manifest.json", top + "video_log.txt"}));
    EXPECT_EQ(entries.at(top + "video_log.txt"), QByteArray("psk=<removed>\n"));
    const nlohmann::json manifest = ParseJson(entries.at(top + "manifest.json"));
    EXPECT_TRUE(manifest.contains("note")) << manifest.dump();
    EXPECT_EQ(manifest["shared"]["redacted"], (nlohmann::json{{"video_log.txt", {{"psk", 1}}}}));
}

TEST_F(Share, NoSuchFolder)
{
    const nlohmann::json result = Cli({"share", data_.filePath("log/DongleLog_none")}, 1, "error");
    EXPECT_FALSE(result.contains("archive"));
    EXPECT_FALSE(QFileInfo::exists(data_.filePath("log/DongleLog_none.zip")));
}

}  // namespace
