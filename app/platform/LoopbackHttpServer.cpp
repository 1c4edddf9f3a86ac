#include "LoopbackHttpServer.h"

#include "Clock.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {
// The most a connection takes from its socket in one turn of the event loop.
constexpr qint64 kReadSliceBytes = 1024 * 1024;

// Up to this many bytes waiting are sent at once. More are left to the socket's own writes from
// the event loop, a buffer's worth at a time: flushing them would go on writing for as long as the
// client keeps reading, holding the loop for the whole body.
constexpr qint64 kFlushBytes = 256 * 1024;
// What the kernel may hold of one connection's answer. Left to itself it grows the buffer to
// megabytes, and on loopback a write also delivers what it wrote to the reader, so one write of a
// large answer would hold the loop for as long as both take.
constexpr int kSendBufferBytes = 256 * 1024;
// An answer up to this long leaves in one write, its body copied behind its head: the copy costs
// less than a second send, which the client may have to wake for again. A larger body is written
// as it is, after its head.
constexpr qsizetype kOneWriteBodyBytes = 64 * 1024;

void flushSmall(QTcpSocket& socket) {
    if (socket.bytesToWrite() <= kFlushBytes) socket.flush();
}

// More of an answer waiting to leave than the kernel holds: the connection's next request is read
// only once the client has taken most of it, so a client that never reads makes the server hold
// one answer, not one for each request it sends.
bool backlogged(const QTcpSocket& socket) {
    return socket.bytesToWrite() > kSendBufferBytes;
}

// Bytes that have arrived for the socket and that Qt has not read from the kernel yet.
qint64 unreadInKernel(const QTcpSocket& socket) {
    int bytes = 0;
    if (::ioctl(int(socket.socketDescriptor()), FIONREAD, &bytes) != 0) return 0;
    return bytes;
}

qint64 nowMicros() {
    return Clock::instance().epochMicros();
}
} // namespace

struct HttpConnection {
    QPointer<QTcpSocket> socket;
    QPointer<LoopbackHttpServer> server;
    QByteArray buffer;
    std::optional<HttpRequestReader::Head> head;           // read, its body still arriving
    std::optional<HttpRequestReader::ChunkedBody> chunked; // the chunks of that body so far
    qint64 answeringBytes = 0;                             // the body of the request being answered
    qint64 heldBodyBytes = 0;                              // counted against the server's bound
    quint64 lastHeard = 0;                                 // the server's activity clock
    qint64 heardAtMicros = 0; // when the client last connected, sent, or was answered or read
    quint64 serial = 0;       // serial of the request being answered
    // The connection's deadline (status 0: a quiet close), served by one timer: each request moves
    // the deadline two or three times, and a timer for each move would stay in the event loop's
    // list until it came due, tens of thousands of them under steady use. A deadline moved later
    // is looked at again when the timer fires, which is never later than the shortest deadline
    // from then, so the next move (a head's deadline, the soonest) finds it due in time.
    struct Deadline {
        qint64 dueMicros = 0;
        int status = 0;
    };
    std::optional<Deadline> deadline;
    std::optional<qint64> timerDueMicros; // when the pending timer fires
    Scheduler::Handle timer;
    bool awaitingAnswer = false;
    bool streaming = false;
    bool closeAfterAnswer = false;
    bool closed = false;
    bool queued = false;   // waiting for a slot, unread
    bool draining = false; // closed by us: what still arrives is read and dropped
    Scheduler::Duration linger{0};
    Scheduler::Duration sendTime{0};

    bool alive() const { return !closed && socket && socket->state() == QAbstractSocket::ConnectedState; }

    // Shuts our side once everything written has left, then reads and drops what the client still
    // sends until it closes too or `linger` passes. Closing with unread bytes would reset the
    // connection, and a client still sending its body would lose the answer. An answer still being
    // sent has `sendTime` to leave before the connection is dropped.
    void closeNow() {
        if (closed) return;
        closed = true;
        awaitingAnswer = false;
        deadline.reset();
        if (server) server->makeWaySoon();
        if (!socket) return;
        draining = true;
        QPointer<QTcpSocket> s = socket;
        auto timer = std::make_shared<Scheduler::Handle>();
        auto shut = std::make_shared<bool>(false);
        const auto abortAfter = [s](Scheduler::Duration after) {
            return Scheduler::instance().callLater(after, s, [s]() {
                if (s) s->abort();
            });
        };
        auto shutWrite = [s, timer, shut, abortAfter, lingerFor = linger]() {
            if (*shut || !s || s->bytesToWrite() != 0) return;
            *shut = true;
            if (s->state() == QAbstractSocket::ConnectedState)
                ::shutdown(int(s->socketDescriptor()), SHUT_WR);
            timer->cancel();
            *timer = abortAfter(lingerFor);
        };
        flushSmall(*socket);
        if (socket->bytesToWrite() == 0) {
            shutWrite();
        } else {
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, shutWrite);
            *timer = abortAfter(sendTime);
        }
    }
};

QByteArray LoopbackHttpServer::reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

namespace {
QByteArray responseHead(int status, const HttpHeaders& headers) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + LoopbackHttpServer::reasonPhrase(status) + "\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    out += "\r\n";
    return out;
}
bool hasHeader(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}
} // namespace

// ---- EventStream -------------------------------------------------------------------------------

bool EventStream::write(const QByteArray& bytes) {
    if (!m_conn || !m_conn->alive()) return false;
    m_conn->socket->write(bytes);
    m_conn->socket->flush();
    return true;
}

void EventStream::close() {
    if (m_conn) m_conn->closeNow();
}

bool EventStream::isOpen() const {
    return m_conn && m_conn->alive();
}

// ---- HttpResponder -----------------------------------------------------------------------------

bool HttpResponder::isConnected() const {
    return m_conn && m_conn->alive();
}

void HttpResponder::respond(int status, HttpHeaders headers, const QByteArray& body) {
    if (!m_conn || !m_conn->awaitingAnswer || m_conn->serial != m_serial) return;
    m_conn->awaitingAnswer = false;
    m_conn->answeringBytes = 0;
    if (m_conn->server) m_conn->server->releaseBody(*m_conn);
    if (!m_conn->alive()) return;
    if (!hasHeader(headers, "Content-Length"))
        headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
    // Connections wait for this one's slot: the client is told it closes, so it never sends another
    // request on it that would find it closed. Requests already sent behind this one are answered.
    const bool yieldSlot = m_conn->server && !m_conn->server->m_queue.empty() && m_conn->buffer.isEmpty() &&
                           !m_conn->head && m_conn->socket->bytesAvailable() == 0 &&
                           unreadInKernel(*m_conn->socket) == 0;
    const bool closing = m_conn->closeAfterAnswer || yieldSlot;
    if (closing) headers.emplaceBack("Connection", "close");
    if (body.size() <= kOneWriteBodyBytes) {
        m_conn->socket->write(responseHead(status, headers) + body);
    } else {
        m_conn->socket->write(responseHead(status, headers));
        m_conn->socket->write(body);
    }
    flushSmall(*m_conn->socket);
    if (closing || !m_conn->server) {
        m_conn->closeNow();
        return;
    }
    m_conn->heardAtMicros = nowMicros();
    m_conn->server->armDeadline(m_conn, m_conn->server->m_limits.idleTime, 0);
    // Requests that arrived behind this one are handled now, or once this answer has mostly left.
    m_conn->server->resumeSoon(m_conn);
}

std::shared_ptr<EventStream> HttpResponder::startStream(int status, HttpHeaders headers) {
    if (!m_conn || !m_conn->awaitingAnswer || m_conn->serial != m_serial) return {};
    m_conn->awaitingAnswer = false;
    m_conn->answeringBytes = 0;
    if (LoopbackHttpServer* server = m_conn->server;
        server && server->activeStreams() >= server->m_limits.maxStreams) {
        server->refuse(*m_conn, 503, "Too many event streams");
        return {};
    }
    m_conn->streaming = true;
    if (m_conn->server) m_conn->server->releaseBody(*m_conn);
    auto stream = std::shared_ptr<EventStream>(new EventStream(m_conn));
    if (!m_conn->alive()) return stream;
    // The body ends when the connection does; a caller may still name the header itself.
    if (!hasHeader(headers, "Connection")) headers.emplaceBack("Connection", "close");
    m_conn->socket->write(responseHead(status, headers));
    m_conn->socket->flush();
    return stream;
}

// ---- LoopbackHttpServer ------------------------------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

std::optional<QString> LoopbackHttpServer::listen(quint16 port) {
    stop();
    auto* server = new QTcpServer(this);
    // A burst's connections wait in the kernel until the event loop takes them, then in the queue.
    server->setListenBacklogSize(m_limits.maxConnections + m_limits.maxQueued);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        QString error = server->errorString();
        delete server;
        return error.isEmpty() ? QStringLiteral("could not listen on port %1").arg(port) : error;
    }
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError) {
        if (m_errorHandler) m_errorHandler(server->errorString());
    });
    return std::nullopt;
}

bool LoopbackHttpServer::isListening() const {
    return m_server && m_server->isListening();
}

quint16 LoopbackHttpServer::port() const {
    return m_server ? m_server->serverPort() : 0;
}

int LoopbackHttpServer::connectionCount() const {
    int n = 0;
    for (const auto& c : m_connections)
        if (c->alive()) ++n;
    return n;
}

int LoopbackHttpServer::activeConnections() const {
    int n = 0;
    for (const auto& c : m_connections)
        if (!c->closed && !c->queued) ++n;
    return n;
}

int LoopbackHttpServer::activeStreams() const {
    int n = 0;
    for (const auto& c : m_connections)
        if (c->streaming && !c->closed) ++n;
    return n;
}

void LoopbackHttpServer::stop() {
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_makeWayCheck.cancel();
    m_queue.clear();
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& c : connections) {
        c->awaitingAnswer = false;
        c->deadline.reset();
        c->timer.cancel();
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
        c->closed = true;
        c->server = nullptr;
    }
    m_heldBodyBytes = 0;
}

void LoopbackHttpServer::releaseBody(HttpConnection& conn) {
    m_heldBodyBytes -= conn.heldBodyBytes;
    conn.heldBodyBytes = 0;
}

void LoopbackHttpServer::dropConnection(HttpConnection* conn) {
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() == conn) {
            releaseBody(*conn);
            conn->closed = true;
            conn->awaitingAnswer = false;
            conn->deadline.reset();
            conn->timer.cancel();
            if (conn->socket) conn->socket->deleteLater();
            if (const auto waiting = std::find(m_queue.begin(), m_queue.end(), *it); waiting != m_queue.end())
                m_queue.erase(waiting);
            m_connections.erase(it);
            makeWaySoon();
            return;
        }
    }
}

void LoopbackHttpServer::onNewConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        // Counted before the owner's filter runs, which costs more than a refusal.
        const bool free = activeConnections() < m_limits.maxConnections;
        if (!free && qsizetype(m_queue.size()) >= m_limits.maxQueued) {
            auto conn = adopt(socket);
            refuse(*conn, 503, "Too many connections", {{"Retry-After", "1"}});
            continue;
        }
        // Only a peer the owner lets in may wait for a slot or push another connection out.
        if (m_filter && !m_filter(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto conn = adopt(socket);
        if (free) {
            activate(conn);
        } else {
            // Qt reads no more than a byte of it meanwhile; the rest waits in the kernel.
            conn->queued = true;
            socket->setReadBufferSize(1);
            m_queue.push_back(conn);
        }
    }
    makeWay();
}

void LoopbackHttpServer::activate(const std::shared_ptr<HttpConnection>& conn) {
    conn->queued = false;
    conn->socket->setReadBufferSize(kReadSliceBytes);
    armDeadline(conn, m_limits.headTime, 408);
    if (conn->socket->bytesAvailable() > 0) onReadyRead(conn);
}

void LoopbackHttpServer::makeWaySoon() {
    if (m_queue.empty() || m_makeWayPosted) return;
    m_makeWayPosted = true;
    // Later, not inside the close or the answer that freed the slot.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_makeWayPosted = false;
            makeWay();
        },
        Qt::QueuedConnection);
}

void LoopbackHttpServer::makeWay() {
    m_makeWayCheck.cancel();
    const qint64 quiet = std::chrono::duration_cast<std::chrono::microseconds>(m_limits.quietTime).count();
    while (!m_queue.empty()) {
        if (activeConnections() < m_limits.maxConnections) {
            std::shared_ptr<HttpConnection> next = std::move(m_queue.front());
            m_queue.pop_front();
            activate(next);
            continue;
        }
        // The connection heard from longest ago among those silent for long enough, neither being
        // answered nor sending an answer.
        const qint64 now = nowMicros();
        std::shared_ptr<HttpConnection> victim;
        std::optional<qint64> soonest;
        for (const auto& c : m_connections) {
            if (c->closed || c->queued || c->awaitingAnswer || c->streaming || !c->socket ||
                c->socket->bytesToWrite() > 0)
                continue;
            // What has arrived unread is a request on its way, not silence.
            if (c->socket->bytesAvailable() > 0 || unreadInKernel(*c->socket) > 0) c->heardAtMicros = now;
            const qint64 due = c->heardAtMicros + quiet;
            if (due > now)
                soonest = std::min(soonest.value_or(due), due);
            else if (!victim || c->lastHeard < victim->lastHeard)
                victim = c;
        }
        if (!victim) {
            if (soonest)
                m_makeWayCheck = Scheduler::instance().callLater(
                    std::chrono::ceil<Scheduler::Duration>(std::chrono::microseconds(*soonest - now)), this,
                    [this]() { makeWay(); });
            return;
        }
        if (victim->buffer.isEmpty() && !victim->head && !victim->chunked)
            victim->closeNow(); // nothing to answer: idle after an answer, or never sent a byte
        else
            refuse(*victim, 503, "Too many connections", {{"Retry-After", "1"}});
    }
}

std::shared_ptr<HttpConnection> LoopbackHttpServer::adopt(QTcpSocket* socket) {
    auto conn = std::make_shared<HttpConnection>();
    // A large body is taken a slice a turn, not as much as the kernel holds at once: copying
    // megabytes out of the socket in one turn would hold the event loop.
    socket->setReadBufferSize(kReadSliceBytes);
    // A large answer's head and body leave in two writes. Held back until the head is acknowledged,
    // the body would wait out the client's delayed acknowledgement, 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferBytes);
    conn->socket = socket;
    conn->server = this;
    conn->linger = m_limits.lingerTime;
    conn->sendTime = m_limits.bodyTime;
    conn->lastHeard = ++m_activityClock;
    conn->heardAtMicros = nowMicros();
    m_connections.push_back(conn);
    HttpConnection* key = conn.get();
    std::weak_ptr<HttpConnection> weak = conn;
    connect(socket, &QTcpSocket::readyRead, this, [this, weak]() {
        if (auto c = weak.lock()) onReadyRead(c);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, key]() { dropConnection(key); });
    // A client taking its answer is no silent one; once the answer has left, its connection may
    // make way in its turn.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, weak]() {
        auto c = weak.lock();
        if (!c || c->closed || !c->socket) return;
        c->heardAtMicros = nowMicros();
        if (!backlogged(*c->socket)) resumeSoon(c);
        if (c->socket->bytesToWrite() == 0) makeWaySoon();
    });
    return conn;
}

void LoopbackHttpServer::armDeadline(const std::shared_ptr<HttpConnection>& conn, Scheduler::Duration after,
                                     int status) {
    const qint64 now = nowMicros();
    const qint64 due = now + std::chrono::duration_cast<std::chrono::microseconds>(after).count();
    conn->deadline = HttpConnection::Deadline{due, status};
    if (conn->timerDueMicros && *conn->timerDueMicros <= due) return; // it looks again when it fires
    const Scheduler::Duration first = std::min(after, shortestDeadline());
    startDeadlineTimer(conn, first,
                       now + std::chrono::duration_cast<std::chrono::microseconds>(first).count());
}

Scheduler::Duration LoopbackHttpServer::shortestDeadline() const {
    return std::min({m_limits.headTime, m_limits.bodyTime, m_limits.idleTime});
}

void LoopbackHttpServer::startDeadlineTimer(const std::shared_ptr<HttpConnection>& conn,
                                            Scheduler::Duration after, qint64 dueMicros) {
    conn->timer.cancel();
    conn->timerDueMicros = dueMicros;
    std::weak_ptr<HttpConnection> weak = conn;
    conn->timer = Scheduler::instance().callLater(after, this, [this, weak]() {
        auto c = weak.lock();
        if (!c) return;
        c->timerDueMicros.reset();
        if (!c->deadline || c->closed) return;
        const qint64 now = nowMicros();
        if (c->deadline->dueMicros > now) {
            // Moved later since (or the clock went back).
            const qint64 left = std::min(
                c->deadline->dueMicros - now,
                qint64(std::chrono::duration_cast<std::chrono::microseconds>(shortestDeadline()).count()));
            startDeadlineTimer(c, std::chrono::ceil<Scheduler::Duration>(std::chrono::microseconds(left)),
                               now + left);
            return;
        }
        const int status = c->deadline->status;
        c->deadline.reset();
        if (c->awaitingAnswer || c->streaming) return;
        // Status 0: a quiet close (an idle connection has no request to answer).
        if (status == 0)
            c->closeNow();
        else
            refuse(*c, status, "The request took too long");
    });
}

void LoopbackHttpServer::refuse(HttpConnection& conn, int status, const QByteArray& reason,
                                HttpHeaders extra) {
    if (m_refusalListener) m_refusalListener(status, reason);
    conn.awaitingAnswer = false;
    conn.answeringBytes = 0;
    releaseBody(conn);
    conn.head.reset();
    conn.chunked.reset();
    conn.buffer.clear();
    if (conn.alive()) {
        Answer answer = m_refusalFormat
                            ? m_refusalFormat(status, reason)
                            : Answer{{{"Content-Type", "text/plain; charset=utf-8"}}, reason + '\n'};
        answer.headers.append(extra);
        answer.headers.emplaceBack("Content-Length", QByteArray::number(answer.body.size()));
        answer.headers.emplaceBack("Connection", "close");
        conn.socket->write(responseHead(status, answer.headers) + answer.body);
    }
    conn.closeNow();
}

void LoopbackHttpServer::resumeSoon(const std::shared_ptr<HttpConnection>& conn) {
    std::weak_ptr<HttpConnection> weak = conn;
    // Later: bytesWritten may come from inside the write of an answer.
    QMetaObject::invokeMethod(
        this,
        [this, weak]() {
            auto c = weak.lock();
            if (!c || !c->alive() || c->queued || c->awaitingAnswer || c->streaming || backlogged(*c->socket))
                return;
            if (!c->buffer.isEmpty() || c->socket->bytesAvailable() > 0) onReadyRead(c);
        },
        Qt::QueuedConnection);
}

void LoopbackHttpServer::onReadyRead(const std::shared_ptr<HttpConnection>& conn) {
    if (conn->queued) return; // read once it has a slot
    if (!conn->alive() || conn->streaming) {
        if (conn->socket) conn->socket->readAll();
        return;
    }
    // Left in the socket until the client takes the answer before them; the socket stops reading
    // once its buffer is full, and the client's sending then waits.
    if (!conn->awaitingAnswer && backlogged(*conn->socket)) return;
    const bool idle = conn->buffer.isEmpty() && !conn->head && !conn->awaitingAnswer;
    conn->buffer += conn->socket->readAll();
    conn->lastHeard = ++m_activityClock;
    conn->heardAtMicros = nowMicros();
    // The first byte of the next request on a kept-alive connection starts its head's clock.
    if (idle && !conn->buffer.isEmpty()) armDeadline(conn, m_limits.headTime, 408);
    processBuffer(conn);
    if (!conn->closed) holdWithinBound(*conn);
}

bool LoopbackHttpServer::holdWithinBound(HttpConnection& conn) {
    const qint64 held =
        conn.buffer.size() + (conn.chunked ? conn.chunked->body.size() : 0) + conn.answeringBytes;
    m_heldBodyBytes += held - conn.heldBodyBytes;
    conn.heldBodyBytes = held;
    // A request being answered keeps its bytes; the bound applies to those still arriving.
    if (conn.awaitingAnswer || conn.streaming) return true;
    const bool small = held <= m_limits.smallRequestBytes;
    const qint64 bound = m_limits.maxHeldBodyBytes +
                         (small ? qint64(m_limits.maxConnections) * m_limits.smallRequestBytes : 0);
    if (m_heldBodyBytes <= bound) return true;
    refuse(conn, 503, "Too many request bodies at once");
    return false;
}

void LoopbackHttpServer::processBuffer(const std::shared_ptr<HttpConnection>& conn) {
    while (conn->alive() && !conn->awaitingAnswer && !conn->streaming && !conn->buffer.isEmpty() &&
           !backlogged(*conn->socket))
        if (!takeRequest(conn)) return;
}

bool LoopbackHttpServer::takeRequest(const std::shared_ptr<HttpConnection>& conn) {
    using namespace HttpRequestReader;
    if (!conn->head) {
        Result read = readHead(conn->buffer, m_maxBodyBytes);
        if (std::holds_alternative<std::monostate>(read)) return false;
        if (const auto* refusal = std::get_if<Refusal>(&read)) {
            refuse(*conn, refusal->status, refusal->reason);
            return false;
        }
        Head& head = std::get<Head>(read);
        conn->buffer.remove(0, head.headBytes);
        // Room for the whole body at once: growing the buffer as it arrives would copy what it
        // holds again and again.
        if (!head.chunked && head.bodyLength > conn->buffer.size()) conn->buffer.reserve(head.bodyLength);
        conn->head = std::move(head);
        if (conn->head->chunked) conn->chunked.emplace();
        if (conn->head->bodyLength > 0 || conn->head->chunked) armDeadline(conn, m_limits.bodyTime, 408);
    }
    QByteArray body;
    if (conn->chunked) {
        const auto fed = conn->chunked->feed(conn->buffer, m_maxBodyBytes);
        if (const auto* refusal = std::get_if<Refusal>(&fed)) {
            refuse(*conn, refusal->status, refusal->reason);
            return false;
        }
        if (std::get<ChunkedBody::Progress>(fed) == ChunkedBody::Progress::NeedMore) return false;
        body = std::move(conn->chunked->body);
        conn->chunked.reset();
    } else {
        const qint64 length = conn->head->bodyLength;
        if (conn->buffer.size() < length) return false; // wait for the rest of the body
        if (conn->buffer.size() == length) {
            body = std::move(conn->buffer);
            conn->buffer.clear();
        } else {
            body = conn->buffer.left(length);
            conn->buffer.remove(0, length);
        }
    }
    Head head = std::move(*conn->head);
    conn->head.reset();
    dispatch(conn, std::move(head), std::move(body));
    return true;
}

void LoopbackHttpServer::dispatch(const std::shared_ptr<HttpConnection>& conn, HttpRequestReader::Head head,
                                  QByteArray body) {
    conn->deadline.reset();
    HttpServerRequest& req = head.request;
    conn->answeringBytes = body.size();
    req.body = std::move(body);
    req.peerAddress = conn->socket->peerAddress();
    req.peerPort = conn->socket->peerPort();
    conn->closeAfterAnswer = head.closeAfterAnswer;
    conn->awaitingAnswer = true;
    ++conn->serial;
    m_handler(req, HttpResponder(conn, conn->serial));
}
