/*
 * Lists the settings keys the command line accepts and checks a value against its key's kind. All
 * builds the list once from the AppSettings defaults, classifying each by its name, then appends
 * the parallel-worker key; IsKnown and Problem both scan that list.
 */
#include "cpp/settings_keys.h"

#include "cpp/app_settings.h"
#include "cpp/common/address_text.h"

namespace {

// Exact names and name prefixes decide the kind; a default key matched by none of them is free
// text.
SettingsKeys::Kind KindOfDefaultKey(const QString& key)
{
    if (key == QLatin1String("server/ip_addr") || key.startsWith(QLatin1String("pair/host_ip"))) {
        return SettingsKeys::Kind::Address;
    }
    if (key == QLatin1String("server/mqtt_port")) {
        return SettingsKeys::Kind::Port;
    }
    if (key.startsWith(QLatin1String("pair/hid_mode")) || key.startsWith(QLatin1String("pair/byom_"))) {
        return SettingsKeys::Kind::Flag;
    }
    return SettingsKeys::Kind::Text;
}

// Decimal digits only (no sign, no spaces) from least to most.
bool InRange(const QString& value, int least, int most)
{
    // At most five digits keeps toInt within int range; a sign, a space or empty text is refused
    // rather than parsed. Example: "00080" passes as 80 for a port, "65536" fails the range and
    // "+80" fails the digit test.
    if (value.isEmpty() || value.size() > 5) {
        return false;
    }
    for (const QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    const int number = value.toInt();
    return number >= least && number <= most;
}

}  // namespace

const std::vector<SettingsKeys::Key>& SettingsKeys::All()
{
    // Built on the first call only; a function-local static is initialised once even with
    // concurrent callers, and later calls return the same list.
    static const std::vector<Key> keys = [] {
        std::vector<Key> all;
        for (const AppSettings::Default& d : AppSettings::kDefaults) {
            all.push_back({d.key, KindOfDefaultKey(QString::fromUtf8(d.key))});
        }
        all.push_back({kMaxParallel, Kind::Parallel});
        return all;
    }();
    return keys;
}

bool SettingsKeys::IsKnown(const QString& key)
{
    for (const Key& k : All()) {
        if (key == QLatin1String(k.name)) {
            return true;
        }
    }
    return false;
}

QString SettingsKeys::Problem(const QString& key, const QString& value)
{
    // Only the first entry with this name decides; a key not in the list falls through to the
    // empty answer.
    for (const Key& k : All()) {
        if (key != QLatin1String(k.name)) {
            continue;
        }
        switch (k.kind) {
            case Kind::Text: return QString();
            case Kind::Address:
                return addresstext::IsIpv4Address(value) || addresstext::IsHostName(value)
                           ? QString()
                           : QStringLiteral("%1 takes an IPv4 address such as 192.168.244.253 or a host name, not '%2'")
                                 .arg(key, value);
            case Kind::Port:
                return InRange(value, 1, 65535)
                           ? QString()
                           : QStringLiteral("%1 takes a port from 1 to 65535, not '%2'").arg(key, value);
            case Kind::Flag:
                return value == QLatin1String("0") || value == QLatin1String("1")
                           ? QString()
                           : QStringLiteral("%1 takes 0 or 1, not '%2'").arg(key, value);
            // Example: with kMostParallel at 64, "0" and "65" are refused and "8" passes.
            case Kind::Parallel:
                return InRange(value, 1, kMostParallel) ? QString()
                                                        : QStringLiteral("%1 takes a number from 1 to %2, not '%3'")
                                                              .arg(key)
                                                              .arg(kMostParallel)
                                                              .arg(value);
        }
    }
    return QString();
}
