// Qt Quick Test runner for the stress-test page: the real resources and
// bridge types, a throw-away data directory, the use cases of the fixtures.
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "application.h"
#include "register_qml_types.h"

class PageSetup : public QObject {
    Q_OBJECT
public:
    explicit PageSetup(const QString& artifacts) : artifacts_(artifacts) {}

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("artifactDir"), artifacts_);
        engine->rootContext()->setContextProperty(QStringLiteral("useCaseDir"), QStringLiteral(USECASE_DIR));
    }

private:
    QString artifacts_;
};

int main(int argc, char** argv)
{
    QTemporaryDir data;
    const QString artifacts = qEnvironmentVariable("MARLIX_ARTIFACTS", QDir::currentPath());
    QDir().mkpath(artifacts);
    Application app(argc, argv, data.path());
    {
        QQmlApplicationEngine unused;
        registerQmlTypes(unused);
    }
    // Nothing of these runs may leave the machine.
    Application::instance()->setConfigValue(QStringLiteral("server/ip_addr"), QStringLiteral("127.0.0.1"));
    PageSetup setup(artifacts);
    return quick_test_main_with_setup(argc, argv, "testings_page", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "testings_page_main.moc"
