// Child process for the QmlLogger cases: makes one QML call of log() with the
// level, text and tag from the command line, so the test reads exactly what
// that call wrote on the console.
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml>

#include <cstdio>
#include <memory>

#include "cpp/tools/qml_logger.h"
#include "fennic/fennic.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qml_logger_probe LEVEL TEXT TAG\n");
        return 2;
    }
    fennic::v3::Init("Marlix");
    QCoreApplication app(argc, argv);
    qmlRegisterType<QmlLogger>("CppPacket", 1, 0, "QmlLogger");
    QQmlEngine engine;
    auto literal = [](const char* text) {
        return QString::fromUtf8(
            QJsonDocument(QJsonArray{QString::fromUtf8(text)}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    };
    // The call goes through the QML engine, like a page's call does.
    const QString qml = QStringLiteral(
                            "import QtQml 2.12\nimport CppPacket 1.0\n"
                            "QmlLogger { id: l; tag: %1; Component.onCompleted: l.log(%2, %3) }\n")
                            .arg(literal(argv[3]), QString::fromUtf8(argv[1]), literal(argv[2]));
    QQmlComponent component(&engine);
    component.setData(qml.toUtf8(), QUrl());
    std::unique_ptr<QObject> logger(component.create());
    if (!logger) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 3;
    }
    std::printf("PROBE-DONE\n");
    logger.reset();
    fennic::v3::Flush();
    return 0;
}
