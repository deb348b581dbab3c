/*
 * Passes QML log calls to the logger macro of the chosen level, with the tag in brackets in front.
 */
#include "cpp/tools/qml_logger.h"

#include "cpp/common/app_log.h"

QmlLogger::QmlLogger(QObject* parent) : QObject(parent)
{
    MLOGI("QmlLogger create!");
}

QmlLogger::~QmlLogger()
{
    MLOGI("QmlLogger destory!");
}

QString QmlLogger::tag() const
{
    return tag_;
}

void QmlLogger::setTag(const QString& tag)
{
    // An unchanged tag emits nothing, so bindings on tagChanged don't fire again.
    if (tag_ == tag) {
        return;
    }
    tag_ = tag;
    emit tagChanged();
}

void QmlLogger::log(uint iLogLevel, QString iDataToLog)
{
    // Braces would be taken for format placeholders further down the line.
    QString line = QStringLiteral("[") + tag_ + QStringLiteral("]") + iDataToLog;
    // For example, tag "P" and text "a{0}" log "[P]a[0]".
    line.replace(QLatin1Char('{'), QLatin1Char('[')).replace(QLatin1Char('}'), QLatin1Char(']'));
    const std::string text = line.toStdString();
    switch (iLogLevel) {
        case Debug: MLOGD("{}", text); break;
        case Info: MLOGI("{}", text); break;
        case Warning: MLOGW("{}", text); break;
        case Error: MLOGE("{}", text); break;
        case Trace: MLOGT("{}", text); break;
        // For an unknown level, only the number is logged, and the text is dropped.
        default: MLOGE("Unknown log level: {}", iLogLevel); break;
    }
}
