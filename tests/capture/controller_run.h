// Records what a controller (Logget, DonglePair) reports and spins the
// event loop until a condition holds, as the page would see it.
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "qt_printers.h"

namespace e2e {

inline bool WaitUntil(const std::function<bool()>& cond, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!cond()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct ControllerRun {
    QStringList lines;
    bool finished = false;
    int finishes = 0;
    int code = 0;
    QString text;

    template <typename Controller>
    void Attach(Controller* c)
    {
        QObject::connect(c, &Controller::sigProcessUpdated, &anchor, [this](const QString& line) { lines << line; });
        QObject::connect(c, &Controller::sigFinished, &anchor, [this](int err_code, const QString& err_str) {
            finished = true;
            ++finishes;
            code = err_code;
            text = err_str;
        });
    }

    bool WaitFinished(int timeout_ms = 90000)
    {
        return WaitUntil([this] { return finished; }, timeout_ms);
    }

    bool WaitForLine(const QString& line, int timeout_ms = 60000)
    {
        return WaitUntil([this, line] { return lines.contains(line); }, timeout_ms);
    }

    // Receiver in the test's thread, so signals from workers arrive queued.
    QObject anchor;
};

}  // namespace e2e
