#include "LoopbackHttpServer.h"

#include <QUrl>

struct HttpConnection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    quint64 serial = 0; // serial of the request being answered
    bool awaitingAnswer = false;
    bool streaming = false;
    bool closeAfterAnswer = false;
    bool closed = false;

    bool alive() const { return !closed && socket && socket->state() == QAbstractSocket::ConnectedState; }
    void closeNow() {
        if (closed) return;
        closed = true;
        if (socket) {
            socket->flush();
            socket->disconnectFromHost();
        }
    }
};

bool HttpServerRequest::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QByteArray HttpServerRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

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
QByteArray head(int status, const HttpHeaders& headers) {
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
    if (!m_conn->alive()) return;
    if (!hasHeader(headers, "Content-Length"))
        headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
    if (m_conn->closeAfterAnswer) headers.emplaceBack("Connection", "close");
    m_conn->socket->write(head(status, headers) + body);
    m_conn->socket->flush();
    if (m_conn->closeAfterAnswer) {
        m_conn->closeNow();
        return;
    }
    // Requests that arrived behind this one are handled now.
    QPointer<QTcpSocket> s = m_conn->socket;
    if (s && !m_conn->buffer.isEmpty())
        QMetaObject::invokeMethod(
            s, [s]() { emit s->readyRead(); }, Qt::QueuedConnection);
}

std::shared_ptr<EventStream> HttpResponder::startStream(int status, HttpHeaders headers) {
    if (!m_conn || !m_conn->awaitingAnswer || m_conn->serial != m_serial) return {};
    m_conn->awaitingAnswer = false;
    m_conn->streaming = true;
    auto stream = std::shared_ptr<EventStream>(new EventStream(m_conn));
    if (!m_conn->alive()) return stream;
    // The body ends when the connection does; a caller may still name the header itself.
    if (!hasHeader(headers, "Connection")) headers.emplaceBack("Connection", "close");
    m_conn->socket->write(head(status, headers));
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

void LoopbackHttpServer::stop() {
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& c : connections) {
        c->awaitingAnswer = false;
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
        c->closed = true;
    }
}

void LoopbackHttpServer::dropConnection(HttpConnection* conn) {
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() == conn) {
            conn->closed = true;
            conn->awaitingAnswer = false;
            if (conn->socket) conn->socket->deleteLater();
            m_connections.erase(it);
            return;
        }
    }
}

void LoopbackHttpServer::onNewConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (m_filter && !m_filter(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto conn = std::make_shared<HttpConnection>();
        conn->socket = socket;
        m_connections.push_back(conn);
        HttpConnection* key = conn.get();
        std::weak_ptr<HttpConnection> weak = conn;
        connect(socket, &QTcpSocket::readyRead, this, [this, weak]() {
            if (auto c = weak.lock()) onReadyRead(c);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, key]() { dropConnection(key); });
        if (socket->bytesAvailable() > 0) onReadyRead(conn);
    }
}

void LoopbackHttpServer::sendSimple(HttpConnection& conn, int status, const QByteArray& text, bool close) {
    if (!conn.alive()) return;
    HttpHeaders h{{"Content-Type", "text/plain; charset=utf-8"},
                  {"Content-Length", QByteArray::number(text.size())}};
    if (close) h.emplaceBack("Connection", "close");
    conn.socket->write(head(status, h) + text);
    conn.socket->flush();
    if (close) conn.closeNow();
}

void LoopbackHttpServer::onReadyRead(const std::shared_ptr<HttpConnection>& conn) {
    if (!conn->alive() || conn->streaming) {
        if (conn->socket) conn->socket->readAll();
        return;
    }
    conn->buffer += conn->socket->readAll();
    processBuffer(conn);
}

void LoopbackHttpServer::processBuffer(const std::shared_ptr<HttpConnection>& conn) {
    while (conn->alive() && !conn->awaitingAnswer && !conn->streaming && !conn->buffer.isEmpty()) {
        const qsizetype headEnd = conn->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (conn->buffer.size() > kMaxHeaderBytes)
                sendSimple(*conn, 431, "Request header too large\n", true);
            return;
        }
        if (headEnd > kMaxHeaderBytes) {
            sendSimple(*conn, 431, "Request header too large\n", true);
            return;
        }
        const QList<QByteArray> lines = conn->buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            sendSimple(*conn, 400, "Malformed request line\n", true);
            return;
        }
        HttpServerRequest req;
        req.method = requestLine[0];
        req.target = requestLine[1];
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty()) continue;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                sendSimple(*conn, 400, "Malformed header\n", true);
                return;
            }
            req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        if (req.hasHeader("Transfer-Encoding")) {
            sendSimple(*conn, 411, "A Content-Length is required\n", true);
            return;
        }
        qint64 length = 0;
        if (req.hasHeader("Content-Length")) {
            bool ok = false;
            length = req.header("Content-Length").toLongLong(&ok);
            if (!ok || length < 0) {
                sendSimple(*conn, 400, "Bad Content-Length\n", true);
                return;
            }
        }
        if (length > m_maxBodyBytes) {
            // Refused from the header alone: the body is never read.
            sendSimple(*conn, 413, "Request body too large\n", true);
            return;
        }
        const qint64 total = headEnd + 4 + length;
        if (conn->buffer.size() < total) return; // wait for the rest of the body
        req.body = conn->buffer.mid(headEnd + 4, length);
        conn->buffer.remove(0, total);

        const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + req.target);
        req.path = url.path(QUrl::FullyDecoded);
        req.query = QUrlQuery(url);
        req.peerAddress = conn->socket->peerAddress();
        req.peerPort = conn->socket->peerPort();

        const QByteArray connection = req.header("Connection").toLower();
        conn->closeAfterAnswer = connection.contains("close") ||
                                 (requestLine[2] == "HTTP/1.0" && !connection.contains("keep-alive"));
        conn->awaitingAnswer = true;
        ++conn->serial;
        m_handler(req, HttpResponder(conn, conn->serial));
    }
}
