/*
 * Accepts loopback connections on a free port and collects each socket's bytes until a whole
 * request has arrived: the head plus as many body bytes as Content-Length gives. The request is
 * then parsed into a Request and appended to requests. When constructed with answer true, it
 * replies with a fixed JSON success body and closes. Otherwise the socket stays open, so the
 * client waits for its own time limit. Each socket deletes itself on disconnect, and its buffer is
 * dropped when the socket is destroyed.
 */
#include "local_http_server.h"

#include <QTcpSocket>

LocalHttpServer::LocalHttpServer(bool answer) : answer_(answer)
{
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
        }
    });
}

void LocalHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buf = buffers_[socket];
    buf += socket->readAll();
    const int head_end = buf.indexOf("\r\n\r\n");
    if (head_end < 0) {
        return;
    }
    Request req;
    const QList<QByteArray> head = buf.left(head_end).split('\n');
    const QList<QByteArray> start = head.first().trimmed().split(' ');
    req.method = start.value(0);
    req.target = start.value(1);
    for (int i = 1; i < head.size(); ++i) {
        const int colon = head[i].indexOf(':');
        if (colon > 0) {
            req.headers.insert(head[i].left(colon).trimmed().toLower(), head[i].mid(colon + 1).trimmed());
        }
    }
    // A missing header counts as length 0, so a request without a body completes at the head.
    const int length = req.headers.value("content-length").toInt();
    if (buf.size() < head_end + 4 + length) {
        return;
    }
    req.body = buf.mid(head_end + 4, length);
    // Only the consumed bytes are removed, so the start of a following request stays buffered.
    buf.remove(0, head_end + 4 + length);
    requests.append(req);
    if (answer_) {
        const QByteArray reply = R"({"errcode":0,"errmsg":"ok"})";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
        socket->disconnectFromHost();
    }
}
