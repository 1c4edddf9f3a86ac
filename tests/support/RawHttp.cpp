#include "RawHttp.h"

#include "RunTask.h"

#include <QElapsedTimer>

std::unique_ptr<QTcpSocket> RawHttp::connect(quint16 port) {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, port);
    QTcpSocket* raw = s.get();
    pumpUntil([raw] { return raw->state() == QAbstractSocket::ConnectedState || raw->error() != QAbstractSocket::UnknownSocketError; },
              std::chrono::seconds(5));
    return s;
}

QByteArray RawHttp::readFor(QTcpSocket& socket, std::chrono::milliseconds wait) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < wait.count()) {
        pumpEvents(std::chrono::milliseconds(2));
        out += socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState) break;
    }
    out += socket.readAll();
    return out;
}

QByteArray RawHttp::exchange(quint16 port, const QByteArray& request, std::chrono::milliseconds quiet) {
    auto s = connect(port);
    s->write(request);
    QByteArray out;
    QElapsedTimer sinceLast;
    sinceLast.start();
    while (sinceLast.elapsed() < quiet.count()) {
        pumpEvents(std::chrono::milliseconds(2));
        const QByteArray chunk = s->readAll();
        if (!chunk.isEmpty()) {
            out += chunk;
            sinceLast.restart();
        }
        if (s->state() == QAbstractSocket::UnconnectedState) break;
    }
    out += s->readAll();
    return out;
}

RawHttp::Parsed RawHttp::parse(const QByteArray& response) {
    Parsed p;
    const qsizetype end = response.indexOf("\r\n\r\n");
    p.head = end < 0 ? response : response.left(end);
    p.body = end < 0 ? QByteArray() : response.mid(end + 4);
    const QList<QByteArray> first = p.head.split('\n').value(0).split(' ');
    if (first.size() >= 2) p.status = first[1].toInt();
    return p;
}
