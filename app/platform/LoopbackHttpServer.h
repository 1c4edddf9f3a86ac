#pragma once
// A small HTTP/1.1 server bound to 127.0.0.1 for the app's loopback endpoints (the assistant server
// and the sign-in callback). It reads at most a set number of body bytes, lets the owner refuse a
// connection before anything is read, holds event-stream responses open and flushed, and never
// writes to a connection that has gone.

#include "HttpClient.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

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

class LoopbackHttpServer;
struct HttpConnection;

// An event-stream response held open after its head was sent.
class EventStream {
public:
    // Writes and flushes; false once the connection has gone.
    bool write(const QByteArray& bytes);
    void close();
    bool isOpen() const;

private:
    friend class LoopbackHttpServer;
    friend class HttpResponder;
    explicit EventStream(std::shared_ptr<HttpConnection> c)
        : m_conn(std::move(c)) {}
    std::shared_ptr<HttpConnection> m_conn;
};

// The one answer to one request. Copies refer to the same request; the first answer counts.
class HttpResponder {
public:
    void respond(int status, HttpHeaders headers, const QByteArray& body);
    // Sends the head (no length: the body runs until the server closes the connection, so
    // "Connection: close" unless the caller names that header) and hands back the open stream.
    std::shared_ptr<EventStream> startStream(int status, HttpHeaders headers);
    bool isConnected() const;

private:
    friend class LoopbackHttpServer;
    explicit HttpResponder(std::shared_ptr<HttpConnection> c, quint64 serial)
        : m_conn(std::move(c))
        , m_serial(serial) {}
    std::shared_ptr<HttpConnection> m_conn;
    quint64 m_serial = 0;
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpServerRequest&, HttpResponder)>;
    // Returns false to close a new connection before reading from it.
    using ConnectionFilter = std::function<bool(QTcpSocket*)>;

    static constexpr qint64 kDefaultMaxBodyBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024;

    explicit LoopbackHttpServer(Handler handler, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Binds 127.0.0.1:port (0 picks a free port). Nothing on success, else the bind error text.
    std::optional<QString> listen(quint16 port);
    bool isListening() const;
    quint16 port() const;
    // Stops listening and closes every connection, streams included.
    void stop();

    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }
    void setConnectionFilter(ConnectionFilter filter) { m_filter = std::move(filter); }
    // Told the text of each failure of the listening socket (accept failing, say).
    using ErrorHandler = std::function<void(const QString& error)>;
    void setErrorHandler(ErrorHandler handler) { m_errorHandler = std::move(handler); }
    int connectionCount() const;

    static QByteArray reasonPhrase(int status);

private:
    void onNewConnection();
    void onReadyRead(const std::shared_ptr<HttpConnection>& conn);
    void processBuffer(const std::shared_ptr<HttpConnection>& conn);
    void dropConnection(HttpConnection* conn);
    friend class HttpResponder;
    friend class EventStream;
    static void sendSimple(HttpConnection& conn, int status, const QByteArray& text, bool close);

    Handler m_handler;
    ConnectionFilter m_filter;
    ErrorHandler m_errorHandler;
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;
    QTcpServer* m_server = nullptr;
    std::vector<std::shared_ptr<HttpConnection>> m_connections;
};
