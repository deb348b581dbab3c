// Controller of the "Dongle Pair" tool page: after a reachability check a
// PairWorker writes the dongle's Wi-Fi client configuration through the
// command channel and makes the dongle reload it.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

#include "cpp/cmd/ping_gate.h"
#include "cpp/pair/pair_result.h"

class PairWorker;

class DonglePair : public QObject {
    Q_OBJECT
public:
    // One pairing profile as stored in the settings.
    struct Profile {
        QString ssid;
        QString password;
        QString host_ip;
        QString hid_mode;
        QString byom_support;
        QString byom_1080p;
    };

    explicit DonglePair(QObject* parent = nullptr);
    // Waits for a pairing in progress to end.
    ~DonglePair() override;

    // 1 pairs with profile 1, anything else with profile 2.
    Q_INVOKABLE void start(quint8 order);
    Q_INVOKABLE void stop();
    Q_INVOKABLE bool isStart();

    // Reads profile 1 or 2 from the settings.
    static Profile ReadProfile(quint8 order);
    // The shell command that writes /data/wifi/wpa_supplicant.conf.
    static QString ConfigCommand(const Profile& profile);

    // How the last pairing ended, once its sigFinished has been emitted.
    PairOutcome lastOutcome() const;

signals:
    void sigFinished(int err_code, QString err_str);
    void sigProcessUpdated(QString pro_str);

public slots:
    void slotProcessFinished(int err_code, QString err_str);
    void slotPingFinished(QString ip, bool is_online);

private:
    void StartWorker();
    // After the result line: the cause of a failure and what to do.
    void ReportCause();

    std::atomic<bool> running_{false};
    std::atomic<quint8> profile_{1};
    PairOutcome outcome_;
    PingGate gate_;
    QSharedPointer<PairWorker> worker_;
};
