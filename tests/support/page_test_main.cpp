// Qt Quick Test runner for page tests: the real resources and bridge types,
// a throw-away data directory, screenshots to MARLIX_ARTIFACTS. Each target
// names its tests (PAGE_TEST_NAME) and the dongle address its pages see; with
// PAGE_TEST_USB_STATION the tests get USB dongles as `station`.
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "application.h"
#include "fennic/fennic.h"
#include "register_qml_types.h"
#ifdef PAGE_TEST_USB_STATION
#  include "usb_station.h"
#endif

class PageTestSetup : public QObject {
    Q_OBJECT
public:
    PageTestSetup(const QString& artifacts, QObject* station) : artifacts_(artifacts), station_(station) {}

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("artifactDir"), artifacts_);
#ifdef USECASE_DIR
        engine->rootContext()->setContextProperty(QStringLiteral("useCaseDir"), QStringLiteral(USECASE_DIR));
#endif
        if (station_ != nullptr) {
            engine->rootContext()->setContextProperty(QStringLiteral("station"), station_);
        }
    }

private:
    QString artifacts_;
    QObject* station_;
};

int main(int argc, char** argv)
{
    qputenv("FENNIC_SINKS", "console");
    fennic::v3::Init("Marlix");
    QTemporaryDir data;
    const QString artifacts = qEnvironmentVariable("MARLIX_ARTIFACTS", QDir::currentPath());
    QDir().mkpath(artifacts);
    Application app(argc, argv, data.path());
    {
        // Registration is global; the engine it wants is only given the import path.
        QQmlApplicationEngine unused;
        registerQmlTypes(unused);
    }
    // Nothing of these runs may leave the machine.
    Application::instance()->setConfigValue(QStringLiteral("server/ip_addr"), QStringLiteral(PAGE_TEST_DONGLE_ADDRESS));
    Application::instance()->setConfigValue(QStringLiteral("update/json_path"),
                                            QStringLiteral("http://127.0.0.1:9/none.json"));
#ifdef PAGE_TEST_USB_STATION
    // Made before any page watches for dongles, gone after the last page.
    UsbStation station;
    PageTestSetup setup(artifacts, &station);
#else
    PageTestSetup setup(artifacts, nullptr);
#endif
    return quick_test_main_with_setup(argc, argv, PAGE_TEST_NAME, QUICK_TEST_SOURCE_DIR, &setup);
}

#include "page_test_main.moc"
