#include "register_qml_types.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QtQml>

#include "cpp/app_settings.h"
#include "cpp/tools/data_conversion.h"

void registerQmlTypes(QQmlApplicationEngine& engine)
{
    // Before any page exists, so pages always see every key.
    AppSettings::checkConfig();

    // Order matters to nobody but readers of the type list; keep it stable.
    qmlRegisterType<AppSettings>("CppPacket", 1, 0, "AppSettings");
    qmlRegisterType<DataConversion>("CppPacket", 1, 0, "DataConversion");

    engine.addImportPath(QStringLiteral("qrc:/qml"));

    QCoreApplication::setOrganizationName(QStringLiteral("ORVELA"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvela.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Marlix"));
}
