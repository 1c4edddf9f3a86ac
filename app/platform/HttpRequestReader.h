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
    qint64 bodyLength = 0;     // unknown (0) for a chunked body
    bool chunked = false;
    bool closeAfterAnswer = false;
};
// Nothing yet (the head is incomplete and within its limit), a refusal, or the head.
using Result = std::variant<std::monostate, Refusal, Head>;

Result readHead(const QByteArray& buffer, qint64 maxBodyBytes);

// A body sent in chunks, decoded as its bytes arrive so that only the body itself is held, never
// the framing around it.
class ChunkedBody {
public:
    static constexpr qsizetype kMaxLineBytes = 4096; // a chunk's size line with its extensions

    enum class Progress { NeedMore, Done };
    // Takes what it can from the front of `buffer`. A refusal when the framing is broken or the
    // body would pass `maxBodyBytes`; nothing more may be fed after a refusal or Done.
    std::variant<Progress, Refusal> feed(QByteArray& buffer, qint64 maxBodyBytes);

    QByteArray body;

private:
    enum class State { Size, Data, DataEnd, Trailer };
    State m_state = State::Size;
    qint64 m_remaining = 0;
    qsizetype m_trailerBytes = 0;
};
} // namespace HttpRequestReader
