#include "cli_update_common.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "cli_command.h"
#include "cli_transfer_progress.h"
#include "cpp/common/escape_controls.h"
#include "cpp/pair/update_step_log.h"
#include "farrow/error_code.h"
#include "farrow_api/update_task.h"

namespace {

constexpr int kDefaultWaitSeconds = 60;
constexpr int kMaxWaitSeconds = 3600;

std::vector<CliDongleLink>& links()
{
    static std::vector<CliDongleLink> all;
    return all;
}

const CliDongleLink* findLink(const QString& option)
{
    for (const CliDongleLink& link : links()) {
        if (link.option == option) {
            return &link;
        }
    }
    return nullptr;
}

QString linkForms()
{
    QStringList forms;
    for (const CliDongleLink& link : links()) {
        forms << QStringLiteral("%1 %2").arg(link.option, link.target);
    }
    return forms.join(QStringLiteral(" | "));
}

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// What a HID dongle that answers none of its information fields gives.
const std::string kNoVersion = "unknown_unknown_unknown";

struct Arguments {
    const CliDongleLink* link = nullptr;
    QString target;
    int wait_ms = kDefaultWaitSeconds * 1000;
    QStringList rest;
};

// LINK TARGET [--wait SECONDS] REST...; false after printing the usage error.
bool parse(const QString& command, const QStringList& args, int rest_count, Arguments* out, int* exit_code)
{
    QStringList left = args;
    const int wait_at = left.indexOf(QStringLiteral("--wait"));
    if (wait_at >= 0) {
        bool ok = false;
        const int seconds = left.value(wait_at + 1).toInt(&ok);
        if (!ok || seconds < 1 || seconds > kMaxWaitSeconds) {
            *exit_code = cliUsageError(QStringLiteral("--wait takes seconds from 1 to %1").arg(kMaxWaitSeconds));
            return false;
        }
        out->wait_ms = seconds * 1000;
        left.erase(left.begin() + wait_at, left.begin() + wait_at + 2);
    }
    if (left.isEmpty() || (out->link = findLink(left.first())) == nullptr) {
        *exit_code = cliUsageError(QStringLiteral("%1 needs a dongle: %2").arg(command, linkForms()));
        return false;
    }
    if (left.size() != 2 + rest_count) {
        *exit_code = cliUsageError(QStringLiteral("wrong arguments for %1").arg(command));
        return false;
    }
    out->target = left.at(1);
    out->rest = left.mid(2);
    const QString problem = out->link->check ? out->link->check(out->target) : QString();
    if (!problem.isEmpty()) {
        *exit_code = cliUsageError(problem);
        return false;
    }
    return true;
}

std::atomic_bool g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
}

using Clock = std::chrono::steady_clock;

// While it lives, Ctrl-C (or SIGTERM) sets g_interrupted instead of killing the program.
class CatchInterrupt {
public:
    CatchInterrupt()
    {
        g_interrupted = false;
        previous_int_ = std::signal(SIGINT, onInterrupt);
        previous_term_ = std::signal(SIGTERM, onInterrupt);
    }
    ~CatchInterrupt()
    {
        std::signal(SIGINT, previous_int_);
        std::signal(SIGTERM, previous_term_);
    }
    CatchInterrupt(const CatchInterrupt&) = delete;
    CatchInterrupt& operator=(const CatchInterrupt&) = delete;

private:
    void (*previous_int_)(int) = SIG_DFL;
    void (*previous_term_)(int) = SIG_DFL;
};

// While it lives, Ctrl-C (or SIGTERM) interrupts and disconnects the session instead of
// killing the program: a busy dongle's wait and the transfer under way end at once, nothing
// more goes to the dongle, and the update ends through its failure report, after stopped
// (when given) is set. So does reaching the deadline, when one is given, by disconnecting.
class InterruptDisconnects {
public:
    explicit InterruptDisconnects(std::shared_ptr<dongle::ISession> session,
                                  Clock::time_point deadline = Clock::time_point::max(),
                                  std::atomic_bool* stopped = nullptr)
        : session_(std::move(session))
    {
        watcher_ = std::thread([this, deadline, stopped] {
            while (!done_) {
                if (g_interrupted.exchange(false)) {
                    if (stopped != nullptr) {
                        *stopped = true;
                    }
                    cliNotice(QStringLiteral("marlix-cli: interrupted, disconnecting the dongle"));
                    session_->Interrupt();
                    session_->Disconnect();
                }
                if (!timed_out_ && Clock::now() >= deadline) {
                    timed_out_ = true;
                    session_->Disconnect();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // The deadline came while it lived, and the session was disconnected for it.
    bool TimedOut() const { return timed_out_; }
    ~InterruptDisconnects()
    {
        done_ = true;
        watcher_.join();
    }
    InterruptDisconnects(const InterruptDisconnects&) = delete;
    InterruptDisconnects& operator=(const InterruptDisconnects&) = delete;

private:
    CatchInterrupt interrupt_;
    std::shared_ptr<dongle::ISession> session_;
    std::atomic_bool done_{false};
    std::atomic_bool timed_out_{false};
    std::thread watcher_;
};

// The page's step lines of one report; in JSON mode with the report's code and progress.
void printSteps(const QStringList& lines, int code, int progress)
{
    for (const QString& line : lines) {
        cliEvent({{"event", "step"}, {"code", code}, {"progress", progress}, {"text", line.toStdString()}}, line);
    }
}

int fail(const dongle::Error& e, const QString& what)
{
    cliErr(QStringLiteral("marlix-cli: %1: %2 (code %3)").arg(what, text(e.GetMessage())).arg(e.GetCode()));
    cliResultField("error_code", e.GetCode());
    return kCliExitFailure;
}

// A link that could not be opened: no dongle, unless one answered and was refused.
int notReached(const dongle::Error& e, const QString& what)
{
    fail(e, what);
    return e.GetCode() == static_cast<int>(dongle::ErrorCode::IdentityVerifyFail) ? kCliExitFailure : kCliExitNoDongle;
}

int runUpdate(const QStringList& args)
{
    Arguments a;
    int exit_code = 0;
    if (!parse(QStringLiteral("update"), args, 1, &a, &exit_code)) {
        return exit_code;
    }
    const QString package_path = a.rest.first();
    UpdateStepLog steps;
    steps.Begin();

    // Piped text output gets no progress lines: it stays as it always was.
    CliTransferProgress transfer(CliTransferProgress::CurrentMode());
    dongle::ISession::TransferProgressCallback on_transfer;
    if (transfer.mode() != CliTransferProgress::Mode::None) {
        on_transfer = [&transfer](const std::string& file, uint64_t sent, uint64_t total) {
            transfer.Report(file, sent, total);
        };
    }
    // The update API's task: the package is checked and unpacked before the dongle is used.
    // The link outlives the session taken from it (the session's socket needs the link's thread).
    std::shared_ptr<dongle::DongleLink> link;
    std::shared_ptr<dongle::ISession> session;
    dongle::Error result;
    // Set by Ctrl-C during the update: whatever fails from then on (the cut transfer, the
    // closed link) was stopped, as the update API reports it.
    std::atomic_bool stopped{false};
    dongle::UpdateTask task(
        a.target.toStdString(), package_path.toStdString(), std::string(),
        [&](const dongle::Error& reported, int p) {
            dongle::Error report = reported;
            const int stop_code = static_cast<int>(dongle::ErrorCode::WaitCancelled);
            if (stopped && report.IsError() && report.GetCode() != UpdateStepLog::kProgressCode
                && report.GetCode() != stop_code) {
                report = dongle::Error(dongle::ErrorCode::WaitCancelled, "update stopped: " + reported.GetMessage(),
                                       reported.GetCause());
            }
            printSteps(steps.OnReport(report, p), report.GetCode(), p);
            if (report.GetCode() != UpdateStepLog::kProgressCode) {
                result = report;
            }
        },
        on_transfer, [&session] { return session; });
    {
        // Ctrl-C while a large package is unpacked ends the unpacking at once.
        CatchInterrupt interrupt;
        if (!task.Prepare(&g_interrupted)) {
            return fail(result, QStringLiteral("update package %1").arg(package_path));
        }
        if (g_interrupted) {
            task.Cancel(dongle::Error(dongle::ErrorCode::WaitCancelled, "update stopped before it began"));
            return fail(result, QStringLiteral("update of %1").arg(a.target));
        }
    }

    cliNotice(QStringLiteral("marlix-cli: waiting for the dongle at %1").arg(a.target));
    link = a.link->make(a.target);
    const dongle::Error reached = link->Open(std::chrono::milliseconds(a.wait_ms));
    if (reached.IsError()) {
        printSteps({UpdateStepLog::ErrorLine(text(reached.GetMessage())), UpdateStepLog::CauseLine(reached)},
                   reached.GetCode(), 0);
        return notReached(reached, QStringLiteral("dongle %1").arg(a.target));
    }
    session = link->Session();
    steps.Begin();
    {
        InterruptDisconnects interrupt(session, Clock::time_point::max(), &stopped);
        task.Run(session);
    }
    transfer.Finish();
    if (result.IsError()) {
        return fail(result, QStringLiteral("update of %1").arg(a.target));
    }
    return 0;
}

int runDongleInfo(const QStringList& args)
{
    Arguments a;
    int exit_code = 0;
    if (!parse(QStringLiteral("dongle-info"), args, 0, &a, &exit_code)) {
        return exit_code;
    }
    // --wait bounds the whole run: reaching the dongle and its queries.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(a.wait_ms);
    const std::shared_ptr<dongle::DongleLink> link = a.link->make(a.target);
    const dongle::Error reached = link->Open(std::chrono::milliseconds(a.wait_ms));
    if (reached.IsError()) {
        return notReached(reached, QStringLiteral("dongle %1").arg(a.target));
    }
    const std::shared_ptr<dongle::ISession> session = link->Session();
    std::string version;
    std::string mac;
    bool timed_out = false;
    {
        InterruptDisconnects bounded(session, deadline);
        version = session->GetDongleVersion();
        // Links that know a MAC address (the package server) add it on a second line.
        if (!version.empty() && version != kNoVersion) {
            mac = session->GetDongleMacAddr();
        }
        timed_out = bounded.TimedOut();
    }
    if (version.empty() || version == kNoVersion) {
        QString why =
            timed_out ? QStringLiteral("no answer within %1 s").arg(a.wait_ms / 1000) : text(link->LastFailure());
        if (why.isEmpty()) {
            why = QStringLiteral("no reason given");
        }
        cliErr(QStringLiteral("marlix-cli: dongle %1 gave no version information: %2").arg(a.target, why));
        return 1;
    }
    const std::string shown_version = EscapeControls(version);
    const std::string shown_mac = EscapeControls(mac);
    nlohmann::json info = {{"event", "dongle"}, {"version", shown_version}};
    if (!mac.empty()) {
        info["mac"] = shown_mac;
    }
    cliEvent(info, mac.empty() ? text(shown_version) : text(shown_version) + QLatin1Char('\n') + text(shown_mac));
    return 0;
}

const CliRegistrar updateCommand(
    {QStringLiteral("update"),
     QStringLiteral("update --hid PATH [--wait SECONDS] PACKAGE\n"
                    "update --socket HOST[:PORT] [--wait SECONDS] PACKAGE"),
     QStringLiteral("Check and unpack the update PACKAGE (its \"sign\" file beside it), wait up to SECONDS "
                    "(default 60) for the dongle, verify it and run the package's update script on it, printing "
                    "the firmware update page's step lines, a failed one followed by its cause; exit 1 with the error "
                    "code on failure, 255 when the dongle is not reached. --socket "
                    "reaches the dongle's TLS package server (port 20001 when left out) as the update client "
                    "does: attempts of 1500 ms, 100 ms apart. Ctrl-C while the package is unpacked or during the "
                    "update stops it: the update ends at once with its failed step and the stop code 2203 (exit 1), "
                    "also while the dongle answers busy; nothing more goes to the dongle."),
     runUpdate});
const CliRegistrar dongleInfoCommand(
    {QStringLiteral("dongle-info"),
     QStringLiteral("dongle-info --hid PATH [--wait SECONDS]\ndongle-info --socket HOST[:PORT] [--wait SECONDS]"),
     QStringLiteral("Wait up to SECONDS (default 60, the queries included) for the dongle, verify it and print "
                    "its version text (date_time_version), and on a second line its MAC address when the link "
                    "knows one (--socket); control characters and bytes that are no UTF-8 are shown as \\xNN. "
                    "Exit 1 with the reason on stderr when the dongle gives no version information, 255 when it "
                    "is not reached."),
     runDongleInfo});

}  // namespace

CliDongleLinkRegistrar::CliDongleLinkRegistrar(CliDongleLink link)
{
    links().push_back(std::move(link));
}
