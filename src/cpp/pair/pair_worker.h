// Pairing worker: on its own thread it writes the dongle's Wi-Fi client
// configuration through the command channel and makes the dongle reload it.
#pragma once

#include <QString>
#include <QThread>

#include <functional>

#include "cpp/pair/pair_result.h"

class PairWorker : public QThread {
    Q_OBJECT
public:
    // Gives the configuration command; called on the worker's thread once
    // the broker wait is over, so it sees the settings as they are then.
    using ConfigSource = std::function<QString()>;

    explicit PairWorker(ConfigSource config, QObject* parent = nullptr);
    // Lets a pairing in progress finish (every command is bounded by its
    // time-out) and joins the thread: a pairing is never cut short.
    ~PairWorker() override;

    void Start();

    // How the pairing ended; read it once sigFinished has arrived.
    PairOutcome Outcome() const { return outcome_; }

signals:
    void sigFinished(int err_code, QString err_str);
    void sigProcessUpdated(QString pro_str);

protected:
    void run() override;

private:
    ConfigSource config_;
    PairOutcome outcome_;
};
