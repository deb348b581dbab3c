// Qt Quick Test runner for the pages: the real resources, the real bridge
// types, a throw-away data directory. Screenshots go to MARLIX_ARTIFACTS.
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "application.h"
#include "fennic/fennic.h"
#include "register_qml_types.h"

class PagesSetup : public QObject {
    Q_OBJECT
public:
    explicit PagesSetup(const QString& artifacts) : artifacts_(artifacts) {}

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("artifactDir"), artifacts_);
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
    // No dongle on these runs: nothing may leave the machine.
    Application::instance()->setConfigValue(QStringLiteral("server/ip_addr"), QStringLiteral("nowhere.invalid"));
    Application::instance()->setConfigValue(QStringLiteral("update/json_path"), QStringLiteral("http://127.0.0.1:9/none.json"));
    PagesSetup setup(artifacts);
    return quick_test_main_with_setup(argc, argv, "ui_pages", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "ui_pages_main.moc"
