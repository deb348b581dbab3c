/*
 * Keeps a fixed table of config.ini keys with default texts, fills in each missing key through
 * checkConfig, and exposes each key as a string getter and setter. The getters and setters go
 * straight to the Application instance's config store on every call and cache nothing here. They
 * check no text and apply no default of their own, so checkConfig is what makes a never-written
 * key hold its default.
 */
#include "cpp/app_settings.h"

#include "application.h"
#include "cpp/common/app_log.h"

// The manifest default points at the maker's update host; tests and the demo
// always set a loopback URL instead.
const AppSettings::Default AppSettings::kDefaults[15] = {
    {"pair/ssid", "TOLV-5G"},
    {"pair/password", "630815724"},
    {"pair/host_ip", "192.168.1.50"},
    {"pair/hid_mode", "0"},
    {"pair/byom_support", "1"},
    {"pair/byom_1080p", "0"},
    {"pair/ssid2", "ORVELA-D49A-5G"},
    {"pair/password2", "59207316"},
    {"pair/host_ip2", "192.168.153.254"},
    {"pair/hid_mode2", "0"},
    {"pair/byom_support2", "1"},
    {"pair/byom_1080p2", "0"},
    {"server/ip_addr", "192.168.244.253"},
    {"server/mqtt_port", "1883"},
    {"update/json_path", "https://update.orvela.com/marlix/version.json"},
};

AppSettings::AppSettings(QObject* parent) : QObject(parent)
{
    MLOGI("AppSettings create!");
}

AppSettings::~AppSettings()
{
    MLOGI("AppSettings destory!");
}

// Stops at the first write that fails, logs the key and error, and returns false. Keys before it
// stay written and later keys are not tried.
bool AppSettings::checkConfig()
{
    MLOGI("Check config.ini");
    Application* app = Application::instance();
    for (const Default& d : kDefaults) {
        const QString key = QString::fromUtf8(d.key);
        QString error;
        // hasConfigValue is checked first, so only absent keys are written and a value already in
        // config.ini is never replaced by its default.
        if (!app->hasConfigValue(key) && !app->writeConfigValue(key, QString::fromUtf8(d.value), &error)) {
            MLOGE("cannot fill in the default of {}: {}", d.key, error.toStdString());
            return false;
        }
    }
    return true;
}

namespace {
// Converts the key from UTF-8 and asks the Application instance on each call.
QString Get(const char* key)
{
    return Application::instance()->configValue(QString::fromUtf8(key));
}
// setConfigValue's outcome is not passed back here, so callers of the setters learn of no failure,
// unlike checkConfig.
void Set(const char* key, const QString& value)
{
    Application::instance()->setConfigValue(QString::fromUtf8(key), value);
}
}  // namespace

// Each getter reads the one kDefaults key of the same meaning.
QString AppSettings::getPairSSID()
{
    return Get("pair/ssid");
}
QString AppSettings::getPairPassword()
{
    return Get("pair/password");
}
QString AppSettings::getPairHostIP()
{
    return Get("pair/host_ip");
}
QString AppSettings::getPairHidMode()
{
    return Get("pair/hid_mode");
}
QString AppSettings::getPairBYOMSupport()
{
    return Get("pair/byom_support");
}
QString AppSettings::getPairBYOM1080P()
{
    return Get("pair/byom_1080p");
}
QString AppSettings::getPairSSID2()
{
    return Get("pair/ssid2");
}
QString AppSettings::getPairPassword2()
{
    return Get("pair/password2");
}
QString AppSettings::getPairHostIP2()
{
    return Get("pair/host_ip2");
}
QString AppSettings::getPairHidMode2()
{
    return Get("pair/hid_mode2");
}
QString AppSettings::getPairBYOMSupport2()
{
    return Get("pair/byom_support2");
}
QString AppSettings::getPairBYOM1080P2()
{
    return Get("pair/byom_1080p2");
}
// Returned as text; a port such as "1883" is not turned into a number here.
QString AppSettings::getServerIP()
{
    return Get("server/ip_addr");
}
QString AppSettings::getServerMqttPort()
{
    return Get("server/mqtt_port");
}
QString AppSettings::getUpdateJsonPath()
{
    return Get("update/json_path");
}

// Each setter stores its argument under its key as given, e.g. a port of "abc" is written
// unchanged.
void AppSettings::setPairSSID(QString ssid)
{
    Set("pair/ssid", ssid);
}
void AppSettings::setPairPassword(QString password)
{
    Set("pair/password", password);
}
void AppSettings::setPairHostIP(QString address)
{
    Set("pair/host_ip", address);
}
void AppSettings::setPairHidMode(QString hid_mode)
{
    Set("pair/hid_mode", hid_mode);
}
void AppSettings::setPairBYOMSupport(QString byom_support)
{
    Set("pair/byom_support", byom_support);
}
void AppSettings::setPairBYOM1080P(QString byom_1080p)
{
    Set("pair/byom_1080p", byom_1080p);
}
void AppSettings::setPairSSID2(QString ssid)
{
    Set("pair/ssid2", ssid);
}
void AppSettings::setPairPassword2(QString password)
{
    Set("pair/password2", password);
}
void AppSettings::setPairHostIP2(QString address)
{
    Set("pair/host_ip2", address);
}
void AppSettings::setPairHidMode2(QString hid_mode)
{
    Set("pair/hid_mode2", hid_mode);
}
void AppSettings::setPairBYOMSupport2(QString byom_support)
{
    Set("pair/byom_support2", byom_support);
}
void AppSettings::setPairBYOM1080P2(QString byom_1080p)
{
    Set("pair/byom_1080p2", byom_1080p);
}
void AppSettings::setServerIP(QString ip)
{
    Set("server/ip_addr", ip);
}
void AppSettings::setServerMqttPort(QString port)
{
    Set("server/mqtt_port", port);
}
void AppSettings::setUpdateJsonPath(QString path)
{
    Set("update/json_path", path);
}
