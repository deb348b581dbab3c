// A ready-to-use MQTT client: a TarnBus with a network thread of its own that
// reconnects by itself.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>

#include "tarn_bus/tarn_bus.h"

class CommHandler : public QThread, public Mq::TarnBus {
    Q_OBJECT
public:
    // The name selects the client's status topic "org/tarn_bus/status/<name>".
    explicit CommHandler(QString name);
    // Disconnects (DISCONNECT) and stops the network thread.
    ~CommHandler() override;

    // Starts connecting and the network thread; a failed start is made good
    // by the thread's reconnection.
    void Connect(QString ip, quint16 port);
    bool IsConnected() const;

    void OnConnect() override;
    void OnDisconnect() override;

signals:
    void SigConnect();
    void SigDisconnect();

protected:
    void run() override;

private:
    std::atomic<bool> connected_{false};
    std::atomic<bool> stop_{false};
};
