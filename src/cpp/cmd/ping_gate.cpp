/*
 * Hands a ping result to one of two steps, ignoring results for any address but the dongle's, and
 * words the offline outcome for the user.
 */
#include "cpp/cmd/ping_gate.h"

#include "cpp/common/app_log.h"

PingGate::PingGate(QString dongle_ip, Step on_online, Step on_offline)
    : dongle_ip_(std::move(dongle_ip)), on_online_(std::move(on_online)), on_offline_(std::move(on_offline))
{}

PingGate::~PingGate()
{
    // Destroying the NetworkManager stops its ping and waits for the run.
    checker_.reset();
}

void PingGate::OnPingFinished(const QString& ip, bool is_online)
{
    MLOGI("ip: {}, is_online: {}", ip.toStdString(), is_online);
    if (ip != dongle_ip_) {
        return;
    }
    if (is_online) {
        on_online_();
    } else {
        on_offline_();
    }
}

QString PingGate::OfflineCause() const
{
    return QStringLiteral("the dongle at %1 does not answer ping").arg(dongle_ip_);
}

QString PingGate::OfflineAdvice()
{
    return QStringLiteral("check that the dongle is plugged in and that server/ip_addr names its address");
}
