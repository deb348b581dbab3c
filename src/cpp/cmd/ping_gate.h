// The first step of the capture and the pairing: check that the dongle
// answers ping, then start the job, or end it as "No dongle detected".
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>

#include "cpp/cmd/network_manager.h"

class PingGate {
public:
    using Step = std::function<void()>;

    // Only results for `dongle_ip` count; the steps run on the thread of the
    // controller's slot.
    PingGate(QString dongle_ip, Step on_online, Step on_offline);
    // Stops a check in progress.
    ~PingGate();

    PingGate(const PingGate&) = delete;
    PingGate& operator=(const PingGate&) = delete;

    const QString& DongleIp() const { return dongle_ip_; }
    // Why a job ended as "No dongle detected", and what to do about it.
    QString OfflineCause() const;
    static QString OfflineAdvice();

    // Starts a new check (a previous one is stopped); its result reaches
    // `slot` of `receiver` queued, on the receiver's thread.
    template <typename Receiver>
    void Check(Receiver* receiver, void (Receiver::*slot)(QString, bool))
    {
        checker_.reset(new NetworkManager());
        QObject::connect(checker_.data(), &NetworkManager::sigPingFinished, receiver, slot, Qt::QueuedConnection);
        checker_->Ping(dongle_ip_);
    }

    // What the controller's slot does with a result.
    void OnPingFinished(const QString& ip, bool is_online);

private:
    QString dongle_ip_;
    Step on_online_;
    Step on_offline_;
    QSharedPointer<NetworkManager> checker_;
};
