// Collects a runner's progress lines on the test's thread (queued from the
// runner's thread, so no list is shared between threads).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include "cpp/testings/tolv_testings.h"

class LineCollector : public QObject {
    Q_OBJECT
public:
    explicit LineCollector(TolvTestings* testings)
    {
        connect(testings, &TolvTestings::sigProcessUpdated, this, [this](const QString& line) { lines << line; });
        connect(testings, &TolvTestings::sigTesttingFinished, this, [this] {
            ++finished;
            finished_at = clock.elapsed();
        });
        clock.start();
    }
    bool has(const QString& line) const { return lines.contains(line); }
    bool hasMatch(const QString& pattern) const
    {
        const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
        for (const QString& line : lines) {
            if (re.match(line).hasMatch()) {
                return true;
            }
        }
        return false;
    }

    QStringList lines;
    int finished = 0;
    qint64 finished_at = -1;
    QElapsedTimer clock;
};
