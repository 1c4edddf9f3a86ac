#pragma once
// A bare TCP client for byte-exact HTTP tests against the loopback servers.

#include <QByteArray>
#include <QTcpSocket>

#include <chrono>
#include <memory>
#include <vector>

namespace RawHttp {
// Sends `request` to 127.0.0.1:port and collects what comes back until the server closes the
// connection or `quiet` passes without new bytes.
QByteArray exchange(quint16 port, const QByteArray& request,
                    std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

// Sends `head`, then goes on sending up to `bodyBytes` of body from another thread (as a client
// does that has not looked at the answer yet) while reading what comes back, until the server
// closes the connection. `reset` tells whether the connection was reset on the way (a send or the
// read failed), which is all many clients report when it happens while they still send.
struct Outcome {
    QByteArray received;
    bool reset = false;
};
Outcome exchangeWhileSending(quint16 port, const QByteArray& head, qint64 bodyBytes);

// Each request on a connection of its own, all connected and sent before the event loop turns
// again, so that the server meets them as one burst. Gives each connection's first answer, or what
// came before the server closed it or `limit` passed (nothing where it could not connect).
std::vector<QByteArray> burst(quint16 port, const std::vector<QByteArray>& requests,
                              std::chrono::milliseconds limit = std::chrono::seconds(30));

// A blocking socket connected to 127.0.0.1:port (or -1), for clients on a thread of their own. A
// receive buffer size, when given, is set before connecting (the kernel then holds little of what
// the client leaves unread).
int connectedDescriptor(quint16 port, int receiveBufferBytes = 0);

// A connected socket for tests that read a stream bit by bit.
std::unique_ptr<QTcpSocket> connect(quint16 port);
// Reads what arrives within `wait`.
QByteArray readFor(QTcpSocket& socket, std::chrono::milliseconds wait);

// Splits a response into its head and body.
struct Parsed {
    int status = 0;
    QByteArray head;
    QByteArray body;
};
Parsed parse(const QByteArray& response);
} // namespace RawHttp
