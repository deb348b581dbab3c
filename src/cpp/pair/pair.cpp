#include "cpp/pair/pair.h"

#include "cpp/app_settings.h"
#include "cpp/common/app_log.h"
#include "cpp/common/single_run.h"
#include "cpp/pair/pair_worker.h"

namespace {

// Flags are stored as text; anything that is not a non-zero decimal is off.
bool FlagSet(const QString& text)
{
    return text.toInt(nullptr, 10) != 0;
}

// Inside the command's double quotes the dongle's shell still acts on these
// four characters; escaped, a value reaches the file exactly as stored.
QString InDoubleQuotes(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out;
}

}  // namespace

DonglePair::DonglePair(QObject* parent)
    : QObject(parent),
      gate_(
          AppSettings().getServerIP(), [this] { StartWorker(); },
          [this] {
              outcome_ = PairOutcome();
              outcome_.result = PairResult::kNoDongle;
              outcome_.cause = gate_.OfflineCause();
              outcome_.advice = PingGate::OfflineAdvice();
              emit sigFinished(static_cast<int>(PairResult::kNoDongle), tr("No dongle detected"));
              ReportCause();
              running_ = false;
          })
{
    MLOGI("DonglePair create!");
}

DonglePair::~DonglePair()
{
    MLOGI("DonglePair destory!");
    // The worker's destructor lets a pairing in progress finish.
    worker_.reset();
}

DonglePair::Profile DonglePair::ReadProfile(quint8 order)
{
    AppSettings s;
    if (order == 1) {
        return {s.getPairSSID(),    s.getPairPassword(),    s.getPairHostIP(),
                s.getPairHidMode(), s.getPairBYOMSupport(), s.getPairBYOM1080P()};
    }
    return {s.getPairSSID2(),    s.getPairPassword2(),    s.getPairHostIP2(),
            s.getPairHidMode2(), s.getPairBYOMSupport2(), s.getPairBYOM1080P2()};
}

// Values are escaped for the double quotes they stand in; values without
// \ " $ ` give the command unchanged.
QString DonglePair::ConfigCommand(const Profile& p)
{
    const QString lf = QStringLiteral("\n");
    QString cmd = QStringLiteral("echo \"");
    cmd += QStringLiteral("ctrl_interface=/var/run/wpa_supplicant") + lf;
    cmd += QStringLiteral("update_config=0") + lf;
    cmd += QStringLiteral("#host_ip=") + InDoubleQuotes(p.host_ip) + lf;
    cmd += QStringLiteral("#host_port=7382") + lf;
    if (FlagSet(p.hid_mode)) {
        cmd += QStringLiteral("#compatiable_mode=1") + lf;
    }
    if (FlagSet(p.byom_support)) {
        cmd += QStringLiteral("#support_byom=1") + lf;
    }
    if (FlagSet(p.byom_1080p)) {
        cmd += QStringLiteral("#max_resolution_height=1080") + lf;
    }
    cmd += QStringLiteral("network={") + lf;
    cmd += QStringLiteral("    ssid=\\\"") + InDoubleQuotes(p.ssid) + QStringLiteral("\\\"") + lf;
    if (!p.password.isEmpty()) {
        cmd += QStringLiteral("    psk=\\\"") + InDoubleQuotes(p.password) + QStringLiteral("\\\"") + lf;
        cmd += QStringLiteral("    key_mgmt=WPA-PSK") + lf;
    } else {
        cmd += QStringLiteral("    key_mgmt=NONE") + lf;
    }
    cmd += QStringLiteral("    priority=1") + lf;
    cmd += QStringLiteral("    scan_ssid=1") + lf;
    cmd += QStringLiteral("}");
    cmd += QStringLiteral("\" > /data/wifi/wpa_supplicant.conf");
    return cmd;
}

void DonglePair::start(quint8 order)
{
    profile_ = order;
    if (!single_run::Begin(running_, tr("Started, please do not repeat the operation..."),
                           [this](const QString& line) { emit sigProcessUpdated(line); })) {
        return;
    }
    outcome_ = PairOutcome();
    emit sigProcessUpdated(tr("\nStart pairing, please wait..."));
    gate_.Check(this, &DonglePair::slotPingFinished);
}

void DonglePair::stop()
{
    single_run::End(running_, tr("Stopping, please wait..."), tr("Not in pairing..."),
                    [this](const QString& line) { emit sigProcessUpdated(line); });
}

bool DonglePair::isStart()
{
    return running_;
}

void DonglePair::slotProcessFinished(int err_code, QString err_str)
{
    // A worker replaced by a newer pairing may still report; only the current one counts.
    if (sender() != nullptr && sender() != worker_.data()) {
        return;
    }
    if (worker_) {
        outcome_ = worker_->Outcome();
    }
    emit sigFinished(err_code, err_str);
    ReportCause();
    running_ = false;
}

PairOutcome DonglePair::lastOutcome() const
{
    return outcome_;
}

void DonglePair::ReportCause()
{
    if (outcome_.cause.isEmpty()) {
        return;
    }
    emit sigProcessUpdated(tr("Cause: %1").arg(outcome_.cause));
    if (!outcome_.advice.isEmpty()) {
        emit sigProcessUpdated(tr("What to do: %1").arg(outcome_.advice));
    }
}

void DonglePair::slotPingFinished(QString ip, bool is_online)
{
    gate_.OnPingFinished(ip, is_online);
}

// A pairing left running by stop() is finished before the next one starts.
void DonglePair::StartWorker()
{
    worker_.reset(new PairWorker([this] { return ConfigCommand(ReadProfile(profile_)); }));
    // Forwarded on the worker's thread: the lines of a pairing that finishes
    // while the page goes still reach whoever listens.
    connect(worker_.data(), &PairWorker::sigProcessUpdated, this, &DonglePair::sigProcessUpdated, Qt::DirectConnection);
    connect(worker_.data(), &PairWorker::sigFinished, this, &DonglePair::slotProcessFinished);
    worker_->Start();
}
