/*
 * Serves fixed texts for the about page's constant properties: version, commit, author, contact
 * details and supported devices. The object holds no state, and only logging happens on
 * construction and destruction.
 */
#include "cpp/about/about.h"

#include "cpp/common/app_log.h"

// getVersion reads this text as Latin-1.
const char* const About::kVersion = "3.5.1";

About::About(QObject* parent) : QObject(parent)
{
    MLOGI("About create!");
}

About::~About()
{
    MLOGI("About destory!");
}

QString About::getVersion() const
{
    return QString::fromLatin1(kVersion);
}

QString About::getCommit() const
{
    return QStringLiteral("b279165");
}

QString About::getAuthor() const
{
    return QStringLiteral("ORVELA Service Tools Team");
}

QString About::getTelephone() const
{
    return QStringLiteral("+86 000 0000 0000");
}

QString About::getEmail() const
{
    return QStringLiteral("support@orvela.com");
}

QString About::getSupportedDevices() const
{
    return QStringLiteral("DX40、DX41、DX43、DX44、DX45");
}
