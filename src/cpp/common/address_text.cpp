/*
 * Validates address text by hand, not by lookup: IPv4 part by part, IPv6 through QHostAddress only
 * after ruling out text Qt would read in other forms, and host names label by label.
 */
#include "cpp/common/address_text.h"

#include <QHostAddress>
#include <QStringList>

namespace addresstext {

namespace {

// Empty text is not digits, so "1..2.3" fails on its empty part.
bool IsDigits(const QString& text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

bool IsLabel(const QString& label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
        || label.endsWith(QLatin1Char('-'))) {
        return false;
    }
    for (const QChar c : label) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsIpv4Address(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    for (const QString& part : parts) {
        if (!IsDigits(part) || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0')))
            || part.toInt() > 255) {
            return false;
        }
    }
    return true;
}

bool IsIpAddress(const QString& text)
{
    if (IsIpv4Address(text)) {
        return true;
    }
    // Qt's parser is lenient with IPv4 forms and spaces; IPv6 text has colons and no spaces.
    if (!text.contains(QLatin1Char(':')) || text.contains(QLatin1Char(' ')) || text.startsWith(QLatin1Char('['))) {
        return false;
    }
    QHostAddress address;
    // Only text Qt parses as IPv6 passes; a bracketed "[::1]" was turned away above.
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool IsHostName(const QString& text)
{
    // A trailing dot leaves an empty last label, so "host." fails.
    if (text.isEmpty() || text.size() > 253) {
        return false;
    }
    const QStringList labels = text.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (!IsLabel(label)) {
            return false;
        }
    }
    // No top-level name is all digits: such text is meant as an address.
    return !IsDigits(labels.last()) || IsIpv4Address(text);
}

}  // namespace addresstext
