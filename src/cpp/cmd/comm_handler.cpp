#include "cpp/cmd/comm_handler.h"

#include "cpp/common/app_log.h"

namespace {

constexpr unsigned long kRetryPauseMs = 100;

}  // namespace

CommHandler::CommHandler(QString name)
{
    MLOGI("CommHandler create!");
    SetClientName(name.toStdString());
    SetThread(true);
    SetKeepAlive(3);
}

CommHandler::~CommHandler()
{
    stop_ = true;
    End();
    quit();
    wait();
    MLOGI("CommHandler destory!");
}

void CommHandler::Connect(QString ip, quint16 port)
{
    MLOGI("CommHandler IP: {}, Port: {}", ip.toStdString(), port);
    ConnectAsync(ip.toStdString(), port);
    start(QThread::InheritPriority);
}

bool CommHandler::IsConnected() const
{
    return connected_;
}

void CommHandler::OnConnect()
{
    MLOGI("CommHandler Connect!");
    connected_ = true;
    emit SigConnect();
}

void CommHandler::OnDisconnect()
{
    MLOGW("CommHandler Disconnect!");
    connected_ = false;
    emit SigDisconnect();
}

void CommHandler::run()
{
    if (stop_) {
        return;
    }
    bool failed_before = false;
    while (!stop_) {
        // One network pass waits up to a second; a failed pass means the
        // connection is gone (or never came up), so start another one.
        if (Loop() == 0) {
            failed_before = false;
            continue;
        }
        if (stop_) {
            break;
        }
        // A refused connection fails every pass at once; without a pause the
        // thread would spin and flood the log while the broker is away.
        if (failed_before) {
            QThread::msleep(kRetryPauseMs);
        }
        failed_before = true;
        MLOGI("ReconnectAsync!");
        ReconnectAsync();
    }
}
