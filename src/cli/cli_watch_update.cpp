// watch-update: the firmware update page without a window. The same update API,
// customer list and listener as the page; every line the page would show goes to
// stdout.
#include <QDir>

#include <atomic>
#include <chrono>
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

std::atomic_bool g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
}

// The first dongle's outcome, for --once.
struct FirstOutcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int code = 0;

    void Set(int c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done) {
            done = true;
            code = c;
        }
        changed.notify_all();
    }
};

int runWatchUpdate(const QStringList& args)
{
    QString dir;
    bool once = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--once")) {
            once = true;
        } else if (args[i] == QLatin1String("--dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else {
            return cliUsageError(QStringLiteral("watch-update takes [--dir DIR] [--once]"));
        }
    }
    if (dir.isEmpty()) {
        dir = DongleOTA::UpdateDir();
    } else if (!QDir(dir).exists()) {
        return cliUsageError(QStringLiteral("no directory %1").arg(dir));
    }

    // Lines come from the library's threads and the update worker.
    std::mutex print_mutex;
    FirstOutcome first;
    // Piped text output gets no progress lines, as with update.
    CliTransferProgress transfer(CliTransferProgress::CurrentMode());
    auto sink = [&print_mutex, &transfer](const QString& kind, const QString& text) {
        if (kind == QLatin1String("Info")) {
            std::lock_guard<std::mutex> lock(print_mutex);
            transfer.Finish();
            cliOut(text);
        }
    };
    DongleOTA::Listener::Transfer on_transfer;
    if (transfer.mode() != CliTransferProgress::Mode::None) {
        on_transfer = [&print_mutex, &transfer](const std::string& file, uint64_t sent, uint64_t total) {
            std::lock_guard<std::mutex> lock(print_mutex);
            transfer.Report(file, sent, total);
        };
    }

    g_interrupted = false;
    const auto previous_int = std::signal(SIGINT, onInterrupt);
    const auto previous_term = std::signal(SIGTERM, onInterrupt);
    sink(QStringLiteral("Info"), UpdateStepLog::Started());
    {
        dongle::DongleUpdateApi api;
        api.SetMaxParallel(DongleOTA::MaxParallel());
        api.SetManufacturers(DongleOTA::Customers());
        // A dongle that cannot be used ends --once as a failure too: it will not be updated.
        class WatchListener : public DongleOTA::Listener {
        public:
            WatchListener(dongle::DongleUpdateApi* api, const QString& dir, Sink sink, FirstOutcome* first,
                          Transfer transfer)
                : Listener(
                    api, dir, std::move(sink), [first](const std::string&, int code) { first->Set(code); },
                    std::move(transfer)),
                  first_(first)
            {}
            void OnError(const std::string& id, const dongle::Error& error) override
            {
                Listener::OnError(id, error);
                first_->Set(error.GetCode() == 0 ? 1 : error.GetCode());
            }

        private:
            FirstOutcome* first_;
        };
        api.SetDongleEventListener(std::make_shared<WatchListener>(&api, dir, sink, &first, on_transfer));
        // Said once the monitor runs: dongles plugged in from now on are seen.
        cliNotice(QStringLiteral("marlix-cli: update files from %1/<MODEL>/Android_update.upd; Ctrl-C ends").arg(dir));

        std::unique_lock<std::mutex> lock(first.mutex);
        while (!g_interrupted && !(once && first.done)) {
            first.changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
    sink(QStringLiteral("Info"), UpdateStepLog::Stopped().trimmed());
    if (once && first.done) {
        cliResultField("error_code", first.code);
        return first.code == 0 ? 0 : 1;
    }
    return g_interrupted && once ? 1 : 0;
}

const CliRegistrar watchUpdateCommand(
    {QStringLiteral("watch-update"), QStringLiteral("watch-update [--dir DIR] [--once]"),
     QStringLiteral("Run the firmware update page headless: update every supported dongle that is plugged in "
                    "from DIR/<MODEL>/Android_update.upd (DIR defaults to the page's folder, <data dir>/ota), "
                    "printing the page's lines. --once exits after the first dongle's update (0 on success, 1 "
                    "otherwise); without it, runs until Ctrl-C. MARLIX_DONGLE_ENDPOINT=HOST[:PORT] replaces the "
                    "socket dongles' address."),
     runWatchUpdate});

}  // namespace
