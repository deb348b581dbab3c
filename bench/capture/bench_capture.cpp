// Times whole log captures (ping, command stage, FTP stage) through Logget
// against a virtual dongle on loopback, and prints the median per stage.
//
//   bench_capture [--runs N] [--address 127.x.y.z]
//
// Ends with a failure when it has no result within 90 s plus 30 s a run.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "application.h"
#include "cpp/app_settings.h"
#include "cpp/logget/logget.h"
#include "time_limit.h"
#include "virtual_dongle_process.h"

namespace {

// One capture's timings in milliseconds: RunCapture sets total_ms when sigFinished arrives and
// derives the three stage spans afterwards, so the three always add up to total_ms.
struct Sample {
    double total_ms = 0;
    double before_commands_ms = 0;  // ping, folder, sender stage, MQTT wait
    double commands_ms = 0;         // VideoLog::DongleCommands() and the FTP check
    double ftp_ms = 0;              // connect, login, VideoLog::RemoteFiles()
};

// Takes the vector by value so sorting leaves the caller's series in run order; an odd count gives
// the middle value and an even count the mean of the two middle ones, e.g. {3, 1, 2} gives 2 and
// {4, 1, 3, 2} gives 2.5. An empty vector has no middle, so main only calls it when total is not
// empty, and the other series always have the same length.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool RunCapture(Sample* s)
{
    Logget logget;
    QElapsedTimer t;
    // -1 means the border line has not been seen yet; the failure check below relies on that.
    double first_cmd = -1;
    double ftp_start = -1;
    bool finished = false;
    // Stays -100 in the failure message when sigFinished never came.
    int code = -100;
    // Progress lines mark the stage borders: the first line starting with "Executing command["
    // ends the start stage, and the FTP line begins the last one; later command lines leave
    // first_cmd alone.
    QObject::connect(&logget, &Logget::sigProcessUpdated, [&](const QString& line) {
        if (first_cmd < 0 && line.startsWith(QLatin1String("Executing command["))) {
            first_cmd = t.nsecsElapsed() / 1e6;
        }
        if (line == QLatin1String("Start obtaining files through FTP")) {
            ftp_start = t.nsecsElapsed() / 1e6;
        }
    });
    QEventLoop loop;
    QObject::connect(&logget, &Logget::sigFinished, &loop, [&](int c, const QString&) {
        s->total_ms = t.nsecsElapsed() / 1e6;
        code = c;
        finished = true;
        loop.quit();
    });
    t.start();
    logget.start();
    // Quits the loop after 120 s without a finish; finished then stays false and the run counts as
    // failed.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // sigFinished may already have fired inside start(); entering exec() then would only end with
    // the 120 s timer.
    if (!finished) {
        loop.exec();
    }
    // A run also fails when either border line never arrived, since its spans could not be
    // computed.
    if (!finished || code != 0 || first_cmd < 0 || ftp_start < 0) {
        std::fprintf(stderr, "capture failed (code %d)\n", code);
        return false;
    }
    // Example: first command line at 400 ms, FTP line at 1100 ms and finish at 1500 ms give 400,
    // 700 and 400 ms.
    s->before_commands_ms = first_cmd;
    s->commands_ms = ftp_start - first_cmd;
    s->ftp_ms = s->total_ms - ftp_start;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    QString address = QStringLiteral("127.99.0.1");
    // Options are read in pairs; a trailing option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString opt = QString::fromLocal8Bit(argv[i]);
        if (opt == QLatin1String("--runs")) {
            // At least one run, so a zero or non-numeric count still leaves a median to print.
            runs = std::max(1, atoi(argv[i + 1]));
        } else if (opt == QLatin1String("--address")) {
            address = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    // The default 5 runs allow 90 + 150 = 240 s in all.
    bench::TimeLimit time_limit("bench_capture", std::chrono::seconds(90 + 30 * runs));
    time_limit.Stage("starting the virtual dongle");
    // Only set when the caller has not chosen a platform, and before the Application below is
    // built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A fresh data folder for this process, removed when it goes out of scope at the end of main.
    QTemporaryDir data;
    // Only the program name reaches Application, so the bench's own options are not seen by it.
    int app_argc = 1;
    Application app(app_argc, argv, data.path());
    AppSettings::checkConfig();

    testsupport::VirtualDongleProcess dongle;
    QString error;
    if (!dongle.Start(address, {}, &error)) {
        std::fprintf(stderr, "%s\n(FTP on port 21 needs root)\n", qPrintable(error));
        return 1;
    }
    dongle.PointSettingsHere();
    time_limit.Stage("capturing");

    std::vector<double> total, before, commands, ftp;
    int status = 0;
    for (int i = 0; i < runs; ++i) {
        Sample s;
        // The first failed capture stops the series with status 1; the medians of the runs that
        // did complete are still printed.
        if (!RunCapture(&s)) {
            status = 1;
            break;
        }
        std::printf("run %d: %.1f ms (start %.1f, commands %.1f, ftp %.1f)\n", i + 1, s.total_ms, s.before_commands_ms,
                    s.commands_ms, s.ftp_ms);
        total.push_back(s.total_ms);
        before.push_back(s.before_commands_ms);
        commands.push_back(s.commands_ms);
        ftp.push_back(s.ftp_ms);
    }
    if (!total.empty()) {
        std::printf("capture wall time, median of %zu: %.1f ms (min %.1f, max %.1f)\n", total.size(), Median(total),
                    *std::min_element(total.begin(), total.end()), *std::max_element(total.begin(), total.end()));
        std::printf("  start (ping, folder, sender logs, MQTT wait): %.1f ms\n", Median(before));
        std::printf("  dongle commands and FTP check (includes the dongle's sleep 0.5): %.1f ms\n", Median(commands));
        std::printf("  FTP connect, login, 13 files: %.1f ms\n", Median(ftp));
    }
    return status;
}
