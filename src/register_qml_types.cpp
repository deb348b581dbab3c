/*
 * Prepares the engine before main.qml loads: it checks the settings, registers the bridge types,
 * adds the resource import path and sets the organisation and application names.
 */
#include "register_qml_types.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QtQml>

#include "cpp/about/about.h"
#include "cpp/app_settings.h"
#include "cpp/logget/logget.h"
#include "cpp/pair/ota.h"
#include "cpp/pair/pair.h"
#include "cpp/testings/tolv_testings.h"
#include "cpp/tools/data_conversion.h"
#include "cpp/tools/qml_logger.h"
#include "cpp/update/tolv_update.h"

void registerQmlTypes(QQmlApplicationEngine& engine)
{
    // Before any page exists, so pages always see every key.
    AppSettings::checkConfig();

    // Order matters to nobody but readers of the type list; keep it stable.
    qmlRegisterType<AppSettings>("CppPacket", 1, 0, "AppSettings");
    // Each registration makes the class creatable in QML under that name, e.g. TolvTestings { }
    // after import CppPacket 1.0.
    qmlRegisterType<DataConversion>("CppPacket", 1, 0, "DataConversion");
    qmlRegisterType<QmlLogger>("CppPacket", 1, 0, "QmlLogger");
    qmlRegisterType<About>("CppPacket", 1, 0, "About");
    qmlRegisterType<Logget>("CppPacket", 1, 0, "Logget");
    qmlRegisterType<DonglePair>("CppPacket", 1, 0, "DonglePair");
    qmlRegisterType<DongleOTA>("CppPacket", 1, 0, "DongleOTA");
    qmlRegisterType<TolvTestings>("CppPacket", 1, 0, "TolvTestings");
    qmlRegisterType<TolvUpdate>("CppPacket", 1, 0, "TolvUpdate");

    // Pages can then import modules kept under the qml folder of the resources.
    engine.addImportPath(QStringLiteral("qrc:/qml"));

    // These names are what QCoreApplication hands to later code asking for the organisation and
    // application.
    QCoreApplication::setOrganizationName(QStringLiteral("ORVELA"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvela.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Marlix"));
}
