// Command-channel latency on loopback, against one virtual dongle:
//  - sequential CmdExecutor::Cmd round trips on one connection;
//  - mosquitto_rr request/response runs (connect, subscribe, request, reply,
//    disconnect) answered by the same dongle, and our equivalent: a fresh
//    CmdExecutor, its connection and one Cmd;
//  - the wall time of the log capture's commands (VideoLog::DongleCommands()).
// Goal: steady-state Cmd median at most twice mosquitto_rr's, and no Cmd
// round trip of 40 ms or more. Ends with a failure when it has no result within
// five minutes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "application.h"
#include "cpp/cmd/cmd_executor.h"
#include "cpp/logget/video_log.h"
#include "fennic/fennic.h"
#include "tarn_bus/payload_cipher.h"
#include "time_limit.h"
#include "virtual_dongle_process.h"

namespace {

// Number of timed sequential round trips on the warm connection, each giving one steady-state
// sample.
constexpr int kRounds = 200;
// Runs in each cold series; both the fresh-CmdExecutor series and the mosquitto_rr series pay a
// full connect per run.
constexpr int kColdRounds = 30;
// Threshold for Stats::slow; the goal needs no warm round trip at or above it.
constexpr double kSlowMs = 40.0;

// Summary of one sample set in milliseconds; every field stays zero when there were no samples.
struct Stats {
    double median = 0;
    double p95 = 0;
    double max = 0;
    int slow = 0;
};

// Takes the samples by value, so sorting leaves the caller's vector in its recorded order.
Stats Summarise(std::vector<double> ms)
{
    Stats s;
    if (ms.empty()) {
        return s;
    }
    std::sort(ms.begin(), ms.end());
    // Upper median: 200 samples give index 100, the 101st smallest; 30 give index 15.
    s.median = ms[ms.size() / 2];
    // The index is size*95/100, clamped to the last element: 200 samples give 190, 30 give 28, and
    // a single sample gives 0.
    s.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    s.max = ms.back();
    s.slow = static_cast<int>(std::count_if(ms.begin(), ms.end(), [](double v) { return v >= kSlowMs; }));
    return s;
}

void Print(const char* what, const Stats& s, size_t n)
{
    std::printf("%-40s n=%-4zu median %7.2f ms  p95 %7.2f ms  max %7.2f ms  >=40ms: %d\n", what, n, s.median, s.p95,
                s.max, s.slow);
}

// nsecsElapsed is in nanoseconds; dividing by 1e6 keeps sub-millisecond precision as a double.
double ElapsedMs(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

bool WaitConnected(CmdExecutor& executor)
{
    QElapsedTimer t;
    t.start();
    // Polls every 200 µs for up to 15 s; the final IsConnected check means a connection made just
    // at the deadline still counts.
    while (!executor.IsConnected() && t.elapsed() < 15000) {
        QThread::usleep(200);
    }
    return executor.IsConnected();
}

// One mosquitto_rr run: the request names its own reply topic, as ours do.
bool RunMosquittoRr(const testsupport::VirtualDongleProcess& dongle, Mq::PayloadCipher& cipher, int i, double& ms)
{
    // Each run gets its own reply topic, numbered by i, so a late reply from one run cannot answer
    // the next.
    const std::string topic = "org/tarnbus/cmd_executor_rr" + std::to_string(i);
    const std::string request = "{\"backTopic\":\"" + topic + "\",\"cmd\":\"echo bench\"}";
    QProcess rr;
    QElapsedTimer t;
    // The timer starts before the process is spawned, so each sample includes process start,
    // connect, subscribe, request, reply and disconnect.
    t.start();
    rr.start(QStringLiteral("/usr/bin/mosquitto_rr"),
             {QStringLiteral("-h"),        dongle.Address(),
              QStringLiteral("-p"),        QString::number(dongle.MqttPort()),
              QStringLiteral("-u"),        QStringLiteral("root"),
              QStringLiteral("-P"),        QStringLiteral("lumenhollowcrest"),
              QStringLiteral("-V"),        QStringLiteral("5"),
              QStringLiteral("-q"),        QStringLiteral("2"),
              QStringLiteral("--nodelay"), QStringLiteral("-W"),
              QStringLiteral("5"),         QStringLiteral("-N"),
              QStringLiteral("-t"),        QStringLiteral("/org/tarn_bus/cmd_executor"),
              QStringLiteral("-e"),        QString::fromStdString(topic),
              QStringLiteral("-m"),        QString::fromStdString(cipher.Encrypt(request))});
    // A run still going after 10 s is killed and reaped before it is reported as failed.
    if (!rr.waitForFinished(10000)) {
        rr.kill();
        rr.waitForFinished();
        return false;
    }
    ms = ElapsedMs(t);
    // The reply comes back encrypted like the request; the run counts only when it decrypts to
    // exactly the echo output.
    return cipher.Decrypt(rr.readAllStandardOutput().toStdString()) == "bench\n";
}

}  // namespace

int main(int argc, char** argv)
{
    // Five minutes for the whole benchmark; the Stage calls below set the text that the timeout
    // line shows.
    bench::TimeLimit time_limit("tarn_bus_cmd_round_trip_bench", std::chrono::minutes(5));
    time_limit.Stage("starting the virtual dongle");
    // The offscreen platform lets the Qt application start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Warnings and errors only: log lines would dominate the timings.
    qputenv("FENNIC_SINKS", "console");
    qputenv("FENNIC_LEVEL", "warn");
    fennic::v3::Init("Marlix");
    QTemporaryDir data_dir;
    Application app(argc, argv, data_dir.path());

    testsupport::VirtualDongleProcess dongle;
    QString error;
    // On failure, error holds the reason, which is printed before exiting with 1.
    if (!dongle.Start(QStringLiteral("127.0.0.42"), {}, &error, testsupport::VirtualDongleProcess::kAnyFtpPort)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    dongle.PointSettingsHere();
    std::printf("virtual dongle at %s:%u\n", qPrintable(dongle.Address()), dongle.MqttPort());

    time_limit.Stage("sending commands");
    std::vector<double> ours;
    std::vector<double> capture_ms;
    double capture_wall = 0;
    int capture_ok = 0;
    {
        // The executor lives only in this block, so its connection is gone before the cold series
        // begins.
        CmdExecutor executor;
        if (!WaitConnected(executor)) {
            std::fprintf(stderr, "no MQTT connection\n");
            return 1;
        }
        std::string out;
        // Ten warm-up commands, untimed and unchecked, keep first-use costs out of the samples.
        for (int i = 0; i < 10; ++i) {
            executor.Cmd(std::string("echo warm"), out, 2000);
        }
        for (int i = 0; i < kRounds; ++i) {
            QElapsedTimer t;
            t.start();
            // A failed or wrong reply aborts the whole benchmark with exit 1 instead of being
            // recorded as a sample.
            if (!executor.Cmd(std::string("echo bench"), out, 2000) || out != "bench\n") {
                std::fprintf(stderr, "Cmd round trip %d failed\n", i);
                return 1;
            }
            ours.push_back(ElapsedMs(t));
        }

        QElapsedTimer wall;
        wall.start();
        // Capture commands are timed both one by one and as a whole; a failure only leaves
        // capture_ok lower, and each command is bounded by 1 s.
        for (const QString& command : VideoLog::DongleCommands()) {
            QElapsedTimer t;
            t.start();
            capture_ok += executor.Cmd(command.toStdString(), out, 1000) ? 1 : 0;
            capture_ms.push_back(ElapsedMs(t));
        }
        capture_wall = ElapsedMs(wall);
    }

    std::vector<double> ours_cold;
    for (int i = 0; i < kColdRounds; ++i) {
        QElapsedTimer t;
        // The timer starts before construction, so each sample covers creating the executor,
        // connecting and one Cmd.
        t.start();
        CmdExecutor executor;
        std::string out;
        if (!WaitConnected(executor) || !executor.Cmd(std::string("echo bench"), out, 2000)) {
            std::fprintf(stderr, "cold Cmd %d failed\n", i);
            return 1;
        }
        ours_cold.push_back(ElapsedMs(t));
    }

    // Encrypts each mosquitto_rr request and decrypts its reply, so both sides use the same
    // payload format as CmdExecutor.
    Mq::PayloadCipher cipher;
    std::vector<double> rr;
    for (int i = 0; i < kColdRounds; ++i) {
        double ms = 0;
        if (!RunMosquittoRr(dongle, cipher, i, ms)) {
            std::fprintf(stderr, "mosquitto_rr run %d failed\n", i);
            return 1;
        }
        rr.push_back(ms);
    }

    const Stats s_ours = Summarise(ours);
    const Stats s_cold = Summarise(ours_cold);
    const Stats s_rr = Summarise(rr);
    Print("Cmd round trip (one connection)", s_ours, ours.size());
    Print("CmdExecutor: connect + one Cmd", s_cold, ours_cold.size());
    Print("mosquitto_rr: connect + one request", s_rr, rr.size());
    std::printf("ratio Cmd median / mosquitto_rr median:            %.3f\n", s_ours.median / s_rr.median);
    std::printf("ratio (connect + Cmd) / mosquitto_rr median:       %.3f\n", s_cold.median / s_rr.median);
    const Stats s_capture = Summarise(capture_ms);
    std::printf("log capture's %d commands: %d answered, wall %.1f ms (slowest %.1f ms, includes sleep 0.5)\n",
                static_cast<int>(VideoLog::DongleCommands().size()), capture_ok, capture_wall, s_capture.max);
    // Only the warm series decides the goal. For example, medians of 1.8 ms against 1.0 ms with no
    // sample at or above 40 ms meet it.
    const bool goal = s_ours.median <= 2 * s_rr.median && s_ours.slow == 0;
    std::printf("goal (median <= 2x mosquitto_rr, no round trip >= 40 ms): %s\n", goal ? "met" : "NOT met");
    // The exit status stays 0 even when the goal is not met; only failed runs return 1.
    return 0;
}
