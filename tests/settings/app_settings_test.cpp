/*
 * Tests for the settings layer, driven through the Application singleton's config accessors,
 * AppSettings, SettingsKeys and addresstext. Each Settings fixture test starts with config.ini
 * deleted, so checkConfig and the setters work on a fresh file unless WriteFile seeds one first.
 * The cases cover a config path that is not a regular file, a data folder that is a file, value
 * rules per key, IP text recognition, filling in defaults, reflection over the getter and setter
 * pairs, and reads and writes from two threads. main must build the Application before
 * RUN_ALL_TESTS, because ConfigPath and every test reach it through Application::instance().
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "application.h"
#include "cpp/app_settings.h"
#include "cpp/common/address_text.h"
#include "cpp/settings_keys.h"

namespace {

// Asked for anew on each call, so it follows the data path that the Application built in main
// resolved; it needs that Application to exist.
QString ConfigPath()
{
    return Application::instance()->appDataPath() + QStringLiteral("/config.ini");
}

class Settings : public ::testing::Test {
protected:
    // Only removes a file: a folder or other entry left at this path would stay, so the first test
    // clears what it plants itself.
    void SetUp() override { QFile::remove(ConfigPath()); }

    void WriteFile(const QByteArray& content)
    {
        // SetUp does not create the data folder, so it is made here before the file is opened.
        QDir().mkpath(Application::instance()->appDataPath());
        QFile f(ConfigPath());
        // A fatal assertion in a void helper only leaves WriteFile, so a test carries on after a
        // failed open and then fails on its own checks.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
};

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A missing or unreadable path gives an empty array, so comparisons fail instead of throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Should a named pipe hold a call up, opens its other end after a while so the call
// returns and the test fails instead of hanging.
class PipeWatchdog {
public:
    // The thread first waits a grace period of 20 seconds, polling done_ every 20 ms. After that
    // it keeps opening each path without blocking, at its write end and then its read end, until
    // the destructor stops it. fired_ is set by any open that succeeds after the grace period.
    // Opening either end lets a call that is stuck opening the other end return.
    explicit PipeWatchdog(QStringList pipes)
        : pipes_(std::move(pipes)), thread_([this] {
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!done_ && std::chrono::steady_clock::now() < until) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              while (!done_) {
                  for (const QString& pipe : pipes_) {
                      for (int flags : {O_WRONLY, O_RDONLY}) {
                          const int fd = ::open(QFile::encodeName(pipe).constData(), flags | O_NONBLOCK);
                          if (fd >= 0) {
                              fired_ = true;
                              ::close(fd);
                          }
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {}
    // done_ is set before the join so both loops exit, in at most about 20 ms.
    ~PipeWatchdog()
    {
        done_ = true;
        thread_.join();
    }
    // A call was held up by a pipe.
    bool Fired() const { return fired_; }

private:
    QStringList pipes_;
    std::atomic_bool done_{false};
    std::atomic_bool fired_{false};
    // Declared last, so pipes_ and both flags are built before the lambda that reads them starts
    // running.
    std::thread thread_;
};

}  // namespace

// config.ini that is anything but a regular file: keys read as missing, nothing is
// written through it or in its place, and a pipe holds nothing up.
TEST_F(Settings, ConfigThatIsNoRegularFileIsNeitherReadNorWritten)
{
    Application* app = Application::instance();
    const QString config = ConfigPath();
    const QString lock = config + QStringLiteral(".lock");
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("target.ini"));
    // The content of the link's target, which must read back byte for byte after each case.
    const QByteArray original = "[server]\nip_addr=127.0.0.7\nmqtt_port=1883\n";
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    const QString dangling = outside.filePath(QStringLiteral("none.ini"));
    const auto encoded = [](const QString& path) { return QFile::encodeName(path); };
    struct Case {
        const char* what;
        std::function<bool()> make;
        const char* kind;
    };
    // Each make() plants one entry at config.ini or at its .lock path and returns whether that
    // worked; kind is the text the write error has to contain.
    const Case cases[] = {
        {"link to a settings file outside",
         [&] { return ::symlink(encoded(target).constData(), encoded(config).constData()) == 0; }, "a symbolic link"},
        {"link to nothing", [&] { return ::symlink(encoded(dangling).constData(), encoded(config).constData()) == 0; },
         "a symbolic link"},
        {"folder", [&] { return QDir().mkdir(config); }, "a folder"},
        {"named pipe", [&] { return ::mkfifo(encoded(config).constData(), 0600) == 0; }, "a named pipe"},
        {"named pipe as the lock file", [&] { return ::mkfifo(encoded(lock).constData(), 0600) == 0; }, "a named pipe"},
    };
    // SetUp removed only the file, and the cases need the folder to plant into.
    QDir().mkpath(app->appDataPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make());
        {
            // Scoped so the watchdog is joined before the checks on the outside folder run.
            PipeWatchdog watchdog({config, lock});
            EXPECT_FALSE(app->hasConfigValue(QStringLiteral("server/ip_addr")));
            EXPECT_EQ(app->configValue(QStringLiteral("server/ip_addr")), "");
            // This setter reports nothing. Its effect is judged by the target file and the folder
            // listing afterwards.
            AppSettings().setServerIP(QStringLiteral("127.0.0.8"));
            EXPECT_FALSE(AppSettings::checkConfig());
            QString error;
            EXPECT_FALSE(app->writeConfigValue(QStringLiteral("server/ip_addr"), QStringLiteral("127.0.0.8"), &error));
            EXPECT_TRUE(error.contains(QLatin1String(c.kind))) << error.toStdString();
            // configProblem must hold the same text the failed write returned.
            EXPECT_EQ(app->configProblem(), error);
            EXPECT_FALSE(watchdog.Fired()) << "a call waited on the pipe";
        }
        EXPECT_EQ(ReadAll(target), original);
        EXPECT_FALSE(QFileInfo::exists(dangling));
        // Only target.ini may remain outside: no file was made where the dangling link points, and
        // none was made beside the target.
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("target.ini")});
        // What was planted is still there, as it was.
        const QFileInfo planted(QFileInfo::exists(lock) ? lock : config);
        EXPECT_TRUE(planted.isSymLink() || planted.isDir() || !planted.isFile()) << c.what;
        // Several removals in a row cover the folder, link and pipe kinds. Those that do not fit
        // the entry just fail.
        QDir(config).removeRecursively();
        QFile::remove(config);
        QFile::remove(lock);
        ::unlink(encoded(config).constData());
    }
    // Usable again once it is a regular file.
    EXPECT_TRUE(AppSettings::checkConfig());
    EXPECT_EQ(app->configProblem(), "");
    EXPECT_EQ(AppSettings().getServerMqttPort(), "1883");
}

// A data folder that is a file: nothing is made, the caller learns why.
TEST_F(Settings, DataFolderThatIsAFileTakesNoWrite)
{
    Application* app = Application::instance();
    const QString folder = app->appDataPath();
    // The data folder is swapped for a plain file of the same name.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile f(folder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a file");
    }
    QString error;
    EXPECT_FALSE(app->writeConfigValue(QStringLiteral("pair/ssid"), QStringLiteral("Lab"), &error));
    // The error names the data path exactly.
    EXPECT_EQ(error, QStringLiteral("the data folder %1 is not a folder").arg(folder));
    EXPECT_FALSE(AppSettings::checkConfig());
    // The file standing in for the folder is left untouched.
    EXPECT_EQ(ReadAll(folder), QByteArray("a file"));
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Once the folder is back, a write succeeds without calling checkConfig first.
    EXPECT_TRUE(app->writeConfigValue(QStringLiteral("pair/ssid"), QStringLiteral("Lab"), &error))
        << error.toStdString();
    EXPECT_EQ(AppSettings().getPairSSID(), "Lab");
}

// Problem returns an empty string for a value that fits its key, and otherwise a message that
// begins with the key. By the cases: server/ip_addr takes a full dotted quad or a host name, and
// rejects short forms, leading zeros, extra parts, spaces, a leading dash, a trailing dot and
// IPv6. The port takes plain digits from 1 to 65535. Flag keys take 0 or 1. max_parallel takes 1
// to 64. Text keys take anything, even empty.
TEST(SettingsKeys, ValuesAreCheckedByKind)
{
    struct Case {
        const char* key;
        const char* value;
        bool fits;
    };
    const Case cases[] = {
        {"server/ip_addr", "192.168.244.253", true},
        {"server/ip_addr", "127.0.0.9", true},
        {"server/ip_addr", "nowhere.invalid", true},
        {"server/ip_addr", "dongle-1.lab", true},
        {"server/ip_addr", "", false},
        {"server/ip_addr", "127.1", false},
        {"server/ip_addr", "256.1.1.1", false},
        {"server/ip_addr", "01.2.3.4", false},
        {"server/ip_addr", "1.2.3.4.5", false},
        {"server/ip_addr", " 1.2.3.4", false},
        {"server/ip_addr", "a b", false},
        {"server/ip_addr", "-lab", false},
        {"server/ip_addr", "lab.", false},
        {"server/ip_addr", "::1", false},
        {"pair/host_ip", "192.168.1.50", true},
        {"pair/host_ip2", "192.168.1", false},
        {"server/mqtt_port", "1", true},
        {"server/mqtt_port", "1883", true},
        {"server/mqtt_port", "65535", true},
        {"server/mqtt_port", "0", false},
        {"server/mqtt_port", "65536", false},
        {"server/mqtt_port", "+1883", false},
        {"server/mqtt_port", "1883 ", false},
        {"server/mqtt_port", "port", false},
        {"pair/hid_mode", "0", true},
        {"pair/byom_support2", "1", true},
        {"pair/byom_1080p", "2", false},
        {"pair/hid_mode2", "yes", false},
        {"pair/byom_1080p2", "", false},
        {"update/max_parallel", "1", true},
        {"update/max_parallel", "64", true},
        {"update/max_parallel", "0", false},
        {"update/max_parallel", "65", false},
        {"update/max_parallel", "-3", false},
        {"pair/ssid", "any text at all, \"quoted\" 中", true},
        {"pair/password", "", true},
        {"update/json_path", "http://127.0.0.1:9/v.json", true},
    };
    for (const Case& c : cases) {
        const QString problem = SettingsKeys::Problem(QString::fromUtf8(c.key), QString::fromUtf8(c.value));
        EXPECT_EQ(problem.isEmpty(), c.fits) << c.key << "=" << c.value << ": " << problem.toStdString();
        if (!c.fits) {
            EXPECT_TRUE(problem.startsWith(QString::fromUtf8(c.key))) << problem.toStdString();
        }
    }
    // The command line's keys: checkConfig's fifteen in order, then the update workers' one.
    const auto& all = SettingsKeys::All();
    // update/max_parallel is the only key in All() that has no entry in kDefaults.
    ASSERT_EQ(all.size(), std::size(AppSettings::kDefaults) + 1);
    for (size_t i = 0; i < std::size(AppSettings::kDefaults); ++i) {
        EXPECT_STREQ(all[i].name, AppSettings::kDefaults[i].key);
    }
    EXPECT_STREQ(all.back().name, "update/max_parallel");
    EXPECT_FALSE(SettingsKeys::IsKnown(QStringLiteral("server/nothing")));
}

// IsIpAddress accepts full IPv4 and IPv6 text, including a zone suffix. It rejects short or hex
// IPv4, host names, brackets, surrounding spaces, empty text and text starting with a dash.
TEST(AddressText, AddressesForPing)
{
    struct Case {
        const char* text;
        bool address;
    };
    const Case cases[] = {
        {"127.0.0.1", true},  {"0.0.0.0", true},     {"255.255.255.255", true}, {"::1", true},
        {"fe80::1%lo", true}, {"2001:db8::7", true}, {"127.1", false},          {"0x7f.0.0.1", false},
        {"1.2.3.4.5", false}, {"1.2.3.256", false},  {"localhost", false},      {"nowhere.invalid", false},
        {"[::1]", false},     {" ::1", false},       {"1::2::3", false},        {"", false},
        {"-c", false},        {"--help", false},     {"127.0.0.1 ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addresstext::IsIpAddress(QString::fromUtf8(c.text)), c.address) << "[" << c.text << "]";
    }
}

// An empty file gets every default and nothing more: 15 keys in the groups pair, server and
// update.
TEST_F(Settings, EmptyFileGetsExactlyTheFifteenDefaults)
{
    WriteFile("");
    AppSettings::checkConfig();
    QSettings file(ConfigPath(), QSettings::IniFormat);
    EXPECT_EQ(file.allKeys().size(), 15);
    for (const AppSettings::Default& d : AppSettings::kDefaults) {
        EXPECT_EQ(file.value(QString::fromUtf8(d.key)).toString(), QString::fromUtf8(d.value)) << d.key;
    }
    EXPECT_EQ(file.childGroups(), (QStringList{"pair", "server", "update"}));
}

// checkConfig adds only absent keys. Present ones keep their text even when empty or when Problem
// would reject it, as hid_mode=yes shows, while the absent mqtt_port gets its default.
TEST_F(Settings, PresentKeysKeepTheirValuesEvenEmptyOrInvalid)
{
    WriteFile("[pair]\nssid=\nhid_mode=yes\n[server]\nip_addr=127.0.0.9\n");
    AppSettings::checkConfig();
    AppSettings s;
    EXPECT_TRUE(Application::instance()->hasConfigValue(QStringLiteral("pair/ssid")));
    EXPECT_EQ(s.getPairSSID(), "");
    EXPECT_EQ(s.getPairHidMode(), "yes");
    EXPECT_EQ(s.getServerIP(), "127.0.0.9");
    EXPECT_EQ(s.getServerMqttPort(), "1883");
}

// After one key is deleted by hand, checkConfig restores that key alone. The values set earlier
// survive, and the count is back at 15.
TEST_F(Settings, OnlyTheMissingKeyIsAdded)
{
    AppSettings::checkConfig();
    AppSettings s;
    s.setPairSSID(QStringLiteral("Lab"));
    s.setServerIP(QStringLiteral("127.0.0.5"));
    {
        QSettings file(ConfigPath(), QSettings::IniFormat);
        file.remove(QStringLiteral("server/mqtt_port"));
    }
    // A raw snapshot of the file proves the key is really gone before checkConfig runs.
    const QByteArray before = [] {
        QFile f(ConfigPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    ASSERT_FALSE(before.contains("mqtt_port"));
    AppSettings::checkConfig();
    EXPECT_EQ(s.getServerMqttPort(), "1883");
    EXPECT_EQ(s.getPairSSID(), "Lab");
    EXPECT_EQ(s.getServerIP(), "127.0.0.5");
    QSettings file(ConfigPath(), QSettings::IniFormat);
    EXPECT_EQ(file.allKeys().size(), 15);
}

// Walks AppSettings' own meta methods to prove that each setter writes the key the getter reads,
// and that this key is its kDefaults entry.
TEST_F(Settings, EveryGetterAndSetterUsesItsOwnKey)
{
    AppSettings::checkConfig();
    AppSettings s;
    const QMetaObject* mo = s.metaObject();
    // A getter for each key of the defaults table, then a setter for each, in key order.
    const int keys = static_cast<int>(std::size(AppSettings::kDefaults));
    const int first = mo->methodOffset();
    // Methods declared after the base class's: getters in kDefaults order, then setters in the
    // same order, each pair with the same name after the get or set prefix.
    ASSERT_EQ(mo->methodCount() - first, 2 * keys);
    for (int k = 0; k < keys; ++k) {
        const QMetaMethod getter = mo->method(first + k);
        const QMetaMethod setter = mo->method(first + keys + k);
        ASSERT_TRUE(QByteArray(getter.name()).startsWith("get")) << getter.name().constData();
        ASSERT_EQ(QByteArray(setter.name()).mid(3), QByteArray(getter.name()).mid(3));
        // The non-ASCII character checks that text round-trips through the file unchanged.
        const QString value = QStringLiteral("v%1 中").arg(k);
        ASSERT_TRUE(setter.invoke(&s, Qt::DirectConnection, Q_ARG(QString, value)));
        EXPECT_EQ(Application::instance()->configValue(QString::fromUtf8(AppSettings::kDefaults[k].key)), value)
            << setter.name().constData();
        QString back;
        ASSERT_TRUE(getter.invoke(&s, Qt::DirectConnection, Q_RETURN_ARG(QString, back)));
        EXPECT_EQ(back, value);
    }
}

TEST_F(Settings, WritesAreVisibleAcrossThreadsWithoutCaching)
{
    AppSettings::checkConfig();
    AppSettings().setServerIP(QStringLiteral("127.0.0.250"));
    std::unique_ptr<QThread> writer(QThread::create([] {
        AppSettings s;
        for (int i = 0; i < 50; ++i) {
            s.setServerIP(QStringLiteral("127.0.0.%1").arg(i % 250 + 1));
        }
    }));
    writer->start();
    AppSettings reader;
    for (int i = 0; i < 50; ++i) {
        // While the writer runs, the reader only ever sees a whole address, never a partial one.
        EXPECT_TRUE(reader.getServerIP().startsWith(QLatin1String("127.0.0.")));
    }
    writer->wait();
    EXPECT_EQ(reader.getServerIP(), "127.0.0.50");
    // An unknown key reads as absent and as empty text.
    EXPECT_FALSE(Application::instance()->hasConfigValue(QStringLiteral("server/nothing")));
    EXPECT_EQ(Application::instance()->configValue(QStringLiteral("server/nothing")), "");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Before any Application exists, instance() has to throw a runtime_error whose text is exactly
    // "Application".
    bool threw = false;
    try {
        Application::instance();
    } catch (const std::runtime_error& e) {
        threw = std::string(e.what()) == "Application";
    }
    if (!threw) {
        fprintf(stderr, "Application::instance() did not throw without an application\n");
        return 1;
    }
    // The data directory follows the executable's name when no override is
    // given: check that with a private XDG_DATA_HOME.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Lets the Application start without a display unless a platform was already chosen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    // A private XDG_DATA_HOME keeps the tests away from the user's real settings and fixes the
    // expected path.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    Application app(argc, argv);
    // The data folder is the data home plus the test executable's name.
    const QString expected = home.path() + QStringLiteral("/app_settings_tests");
    if (app.appDataPath() != expected) {
        fprintf(stderr, "data dir %s, expected %s\n", qPrintable(app.appDataPath()), qPrintable(expected));
        return 1;
    }
    return RUN_ALL_TESTS();
}
