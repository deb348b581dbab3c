#include <QApplication>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QSharedMemory>

#include <cstdlib>
#include <memory>

#include "application.h"
#include "fennic/fennic.h"
#include "register_qml_types.h"

namespace {

// A segment left by a crashed instance would block every later start on
// systems where shared memory outlives its processes; attaching and
// detaching once removes it when nobody else holds it.
void dropStaleSegment(const QString& key)
{
    QSharedMemory stale(key);
    if (stale.attach()) {
        stale.detach();
    }
}

int runGui(int argc, char** argv)
{
    qputenv("FENNIC_SINKS", "console");
    fennic::v3::Init("Marlix");

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    Application app(argc, argv);
    QQmlApplicationEngine engine;
    registerQmlTypes(engine);
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty()) {
        return -1;
    }
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    const QString key = QStringLiteral("Marlix");
    dropStaleSegment(key);
    QSharedMemory guard(key);
    if (!guard.create(1)) {
        QApplication warn(argc, argv);
        QMessageBox::warning(nullptr, QStringLiteral("警告"),
                             QStringLiteral("发现另一个Marlix正在运行，请关闭后重试！"), QMessageBox::Ok);
        return 0;
    }
    return runGui(argc, argv);
}
