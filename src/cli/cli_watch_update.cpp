// watch-update: the firmware update page without a window. The same update API,
// customer list and listener as the page; every line the page would show goes to
// stdout.
#include <QDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

#include "cli_command.h"
#include "cli_transfer_progress.h"
#include "cpp/pair/ota.h"
#include "cpp/pair/update_step_log.h"
#include "farrow_api/update_api.h"

namespace {

// Set by onInterrupt and read by the wait loop in runWatchUpdate; it is reset before each run.
std::atomic_bool g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
}

// How the dongles' updates ended, for --once and --count.
struct Outcomes {
    std::mutex mutex;
    std::condition_variable changed;
    int ended = 0;
    // The first failure's code; 0 while all succeeded.
    int failure = 0;

    // Called once for each ended dongle from the finished callback. It keeps only the first
    // nonzero code and wakes the waiter; e.g. codes 0, 2203 and 7 leave ended at 3 and failure at
    // 2203.
    void Add(int code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++ended;
        if (code != 0 && failure == 0) {
            failure = code;
        }
        changed.notify_all();
    }
};

int runWatchUpdate(const QStringList& args)
{
    QString dir;
    int count = 0;  // 0: until Ctrl-C
    const QString usage = QStringLiteral("watch-update takes [--dir DIR] [--once | --count N]");
    // --once and --count both need count to still be 0, so giving both, or either twice, is a
    // usage error. --dir may repeat and the last one wins. A flag without its value falls through
    // to the usage error.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--once") && count == 0) {
            count = 1;
        } else if (args[i] == QLatin1String("--count") && count == 0 && i + 1 < args.size()) {
            bool ok = false;
            count = args[++i].toInt(&ok);
            if (!ok || count < 1) {
                return cliUsageError(QStringLiteral("--count takes a number of dongles, 1 or more"));
            }
        } else if (args[i] == QLatin1String("--dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else {
            return cliUsageError(usage);
        }
    }
    // An empty DIR falls back to the page's folder; a given one must already exist.
    if (dir.isEmpty()) {
        dir = DongleOTA::UpdateDir();
    } else if (!QDir(dir).exists()) {
        return cliUsageError(QStringLiteral("no directory %1").arg(dir));
    }

    // Lines come from the library's threads and the update workers.
    std::mutex print_mutex;
    Outcomes outcomes;
    // Piped text output gets no progress lines, as with update.
    CliTransferProgress transfer(CliTransferProgress::CurrentMode());
    // Set before the first event: the sink names each dongle by its label.
    DongleOTA::Listener* listener = nullptr;
    // Only Info lines are printed and other kinds are dropped. An empty dongle marks a line of the
    // tool itself, printed as is, which is why the Started line can be sent while listener is
    // still null.
    auto sink = [&print_mutex, &transfer, &listener](const QString& kind, const QString& text,
                                                     const std::string& dongle) {
        if (kind != QLatin1String("Info")) {
            return;
        }
        // print_mutex keeps lines from several threads and the transfer display from interleaving.
        std::lock_guard<std::mutex> lock(print_mutex);
        transfer.BreakLine();
        if (dongle.empty()) {
            cliOut(text);
            return;
        }
        const QString label = listener->LabelOf(dongle);
        cliEvent({{"event", "line"}, {"text", text.toStdString()}, {"dongle", label.toStdString()}, {"path", dongle}},
                 QStringLiteral("[%1] %2").arg(label, text));
    };
    // The dongle-result event is printed under print_mutex and the outcome is recorded after that
    // lock is released, so the two mutexes are never held together here.
    auto finished = [&print_mutex, &transfer, &outcomes](const DongleOTA::Listener::Ended& ended) {
        {
            std::lock_guard<std::mutex> lock(print_mutex);
            transfer.BreakLine();
            // seconds is rounded to one decimal: 12.345 becomes 123.45, rounds to 123, then gives
            // 12.3.
            cliEvent({{"event", "dongle-result"},
                      {"dongle", ended.label.toStdString()},
                      {"path", ended.id},
                      {"serial", ended.serial.toStdString()},
                      {"port", ended.port.toStdString()},
                      {"model", ended.model.toStdString()},
                      {"code", ended.code},
                      {"message", ended.message.toStdString()},
                      {"cause", ended.cause.toStdString()},
                      {"seconds", std::round(ended.seconds * 10) / 10}});
        }
        outcomes.Add(ended.code);
    };
    DongleOTA::Listener::Transfer on_transfer;
    // With no progress mode (piped text), on_transfer stays empty and the listener gets no
    // transfer callback.
    if (transfer.mode() != CliTransferProgress::Mode::None) {
        on_transfer = [&print_mutex, &transfer, &listener](const std::string& dongle, const std::string& file,
                                                           uint64_t sent, uint64_t total) {
            // The label is looked up before print_mutex is taken.
            const std::string label = listener->LabelOf(dongle).toStdString();
            std::lock_guard<std::mutex> lock(print_mutex);
            transfer.Report(dongle, label, file, sent, total);
        };
    }

    g_interrupted = false;
    const auto previous_int = std::signal(SIGINT, onInterrupt);
    const auto previous_term = std::signal(SIGTERM, onInterrupt);
    sink(QStringLiteral("Info"), UpdateStepLog::Started(), std::string());
    {
        // The block bounds the api and the wait, so the api is destroyed before the handlers are
        // restored and the Stopped line prints.
        dongle::DongleUpdateApi api;
        // The parallel limit and customer list are set before the listener is attached, because
        // attaching starts the search for dongles.
        api.SetMaxParallel(DongleOTA::MaxParallel());
        api.SetManufacturers(DongleOTA::Customers());
        auto shared = std::make_shared<DongleOTA::Listener>(&api, dir, sink, finished, on_transfer);
        // listener must point at the listener before SetDongleEventListener, since the sink and
        // on_transfer read it on the first dongle event.
        listener = shared.get();
        // Dongles already plugged in are found from here on, then each that arrives.
        api.SetDongleEventListener(shared);
        cliNotice(QStringLiteral("marlix-cli: update files from %1/<MODEL>/Android_update.upd; Ctrl-C ends").arg(dir));

        std::unique_lock<std::mutex> lock(outcomes.mutex);
        // wait_for with 100 ms lets Ctrl-C be noticed even when no update ends; with count 0, only
        // Ctrl-C ends the wait.
        while (!g_interrupted && !(count > 0 && outcomes.ended >= count)) {
            outcomes.changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
    sink(QStringLiteral("Info"), UpdateStepLog::Stopped().trimmed(), std::string());
    // The count was reached, even if Ctrl-C also came. error_code is printed in either case and is
    // 0 when all succeeded.
    if (count > 0 && outcomes.ended >= count) {
        cliResultField("error_code", outcomes.failure);
        return outcomes.failure == 0 ? 0 : 1;
    }
    // Ctrl-C: the updates it cut and those it kept from starting failed (2203) like any other.
    if (outcomes.failure != 0) {
        cliResultField("error_code", outcomes.failure);
        return 1;
    }
    // Here Ctrl-C ended the wait with no failure: the result is 1 when a count was still unmet and
    // 0 for an open-ended run.
    return g_interrupted && count > 0 ? 1 : 0;
}

// Hands the watch-update name, usage, help and handler to CliRegistrar.
const CliRegistrar watchUpdateCommand(
    {QStringLiteral("watch-update"), QStringLiteral("watch-update [--dir DIR] [--once | --count N]"),
     QStringLiteral("Run the firmware update page headless: update every supported dongle, those already plugged "
                    "in and each that is plugged in, from DIR/<MODEL>/Android_update.upd (DIR defaults to the "
                    "page's folder, <data dir>/ota), several at once (update/max_parallel of config.ini, default 8), "
                    "printing the page's lines, each after the [label] of its dongle (USB serial number, else USB "
                    "port). --count N exits once N dongles' updates have ended (a dongle that cannot be used counts "
                    "as a failed one), 0 only if all succeeded, 1 otherwise; --once is --count 1; without them, runs "
                    "until Ctrl-C. Ctrl-C ends the updates in progress at once and drops those still queued, "
                    "each a failed one (code 2203); the exit status is then 1 if any dongle failed. A failure line "
                    "is followed by its cause (and what to do, where known). With --json every event about a "
                    "dongle carries its label as dongle and its device as path, and "
                    "each dongle that ended gives a dongle-result event. "
                    "MARLIX_DONGLE_ENDPOINT=HOST[:PORT] replaces the socket dongles' address."),
     runWatchUpdate});

}  // namespace
