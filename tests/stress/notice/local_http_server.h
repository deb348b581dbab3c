// A plain HTTP/1.1 server on loopback standing in for the group-chat robot
// service: records each request and answers it, or never answers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    explicit LocalHttpServer(bool answer = true);
    quint16 port() const { return server_.serverPort(); }
    QList<Request> requests;

private:
    void onReadyRead(QTcpSocket* socket);

    bool answer_;
    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
};
