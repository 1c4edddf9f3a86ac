#pragma once
// The head of one HTTP/1.1 request, read from the front of what a connection has sent so far. Kept
// apart from the sockets so that every byte sequence can be tried against it.

#include "HttpClient.h"

#include <QHostAddress>
#include <QUrlQuery>

#include <variant>

struct HttpServerRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query
    QString path;      // percent-decoded path
    QUrlQuery query;
    HttpHeaders headers;
    QByteArray body;
    QHostAddress peerAddress;
    quint16 peerPort = 0;

    bool hasHeader(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const;
};

namespace HttpRequestReader {
constexpr qint64 kMaxHeaderBytes = 64 * 1024;

// A request the server answers itself, without its handler.
struct Refusal {
    int status;
    QByteArray reason;
};
struct Head {
    HttpServerRequest request; // everything but the body and the peer
    qsizetype headBytes = 0;   // the head with its blank line
    qint64 bodyLength = 0;
    bool closeAfterAnswer = false;
};
// Nothing yet (the head is incomplete and within its limit), a refusal, or the head.
using Result = std::variant<std::monostate, Refusal, Head>;

Result readHead(const QByteArray& buffer, qint64 maxBodyBytes);
} // namespace HttpRequestReader
