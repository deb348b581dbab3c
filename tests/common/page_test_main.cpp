// Qt Quick Test runner for page tests: the real resources and bridge types,
// a throw-away data directory, screenshots to MARLIX_ARTIFACTS. Each target
// names its tests (PAGE_TEST_NAME) and the dongle address its pages see.
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "application.h"
#include "fennic/fennic.h"
#include "register_qml_types.h"

class PageTestSetup : public QObject {
    Q_OBJECT
public:
    explicit PageTestSetup(const QString& artifacts) : artifacts_(artifacts) {}

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("artifactDir"), artifacts_);
#ifdef USECASE_DIR
        engine->rootContext()->setContextProperty(QStringLiteral("useCaseDir"), QStringLiteral(USECASE_DIR));
#endif
    }

private:
    QString artifacts_;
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
    PageTestSetup setup(artifacts);
    return quick_test_main_with_setup(argc, argv, PAGE_TEST_NAME, QUICK_TEST_SOURCE_DIR, &setup);
}

#include "page_test_main.moc"
