#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <iterator>
#include <memory>
#include <stdexcept>

#include "application.h"
#include "cpp/app_settings.h"

namespace {

QString ConfigPath()
{
    return Application::instance()->appDataPath() + QStringLiteral("/config.ini");
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(ConfigPath()); }

    void WriteFile(const QByteArray& content)
    {
        QDir().mkpath(Application::instance()->appDataPath());
        QFile f(ConfigPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
};

}  // namespace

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

TEST_F(Settings, EveryGetterAndSetterUsesItsOwnKey)
{
    AppSettings::checkConfig();
    AppSettings s;
    const QMetaObject* mo = s.metaObject();
    // A getter for each key of the defaults table, then a setter for each, in key order.
    const int keys = static_cast<int>(std::size(AppSettings::kDefaults));
    const int first = mo->methodOffset();
    ASSERT_EQ(mo->methodCount() - first, 2 * keys);
    for (int k = 0; k < keys; ++k) {
        const QMetaMethod getter = mo->method(first + k);
        const QMetaMethod setter = mo->method(first + keys + k);
        ASSERT_TRUE(QByteArray(getter.name()).startsWith("get")) << getter.name().constData();
        ASSERT_EQ(QByteArray(setter.name()).mid(3), QByteArray(getter.name()).mid(3));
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
        EXPECT_TRUE(reader.getServerIP().startsWith(QLatin1String("127.0.0.")));
    }
    writer->wait();
    EXPECT_EQ(reader.getServerIP(), "127.0.0.50");
    EXPECT_FALSE(Application::instance()->hasConfigValue(QStringLiteral("server/nothing")));
    EXPECT_EQ(Application::instance()->configValue(QStringLiteral("server/nothing")), "");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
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
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    Application app(argc, argv);
    const QString expected = home.path() + QStringLiteral("/app_settings_tests");
    if (app.appDataPath() != expected) {
        fprintf(stderr, "data dir %s, expected %s\n", qPrintable(app.appDataPath()), qPrintable(expected));
        return 1;
    }
    return RUN_ALL_TESTS();
}
