#pragma once
// A small HTTP/1.1 server bound to 127.0.0.1 for the app's loopback endpoints (the assistant server
// and the sign-in callback). It reads at most a set number of body bytes, lets the owner refuse a
// connection before anything is read, holds event-stream responses open and flushed, and never
// writes to a connection that has gone.
//
// Whoever can reach the port can try to hold it: every connection has deadlines for its head, its
// body and its idle time between requests; the connections, the event streams among them and the
// request bytes held at once are bounded; and a connection the server gives up on is answered and
// then closed the way HTTP asks (its side shut, what still arrives read and dropped for a moment),
// so that the client sees the answer instead of a reset. Held bytes are the bytes received, not
// those a head announces, and small requests keep a share of them that large ones cannot take. A
// connection's next request is read only once most of its last answer has left, so a client that
// does not read its answers holds one of them in memory, not one for each request it sends.
// Past the bound on connections, newcomers wait in a queue in the order they came and are read once
// a slot frees; only past the queue is one refused, with 503 and Retry-After. While some wait, an
// answer closes its connection after it, and a connection that has been silent for a moment
// without a request being answered (idle after an answer, or never sending one) makes way, so
// connections left idle never lock a client out.

#include "HttpRequestReader.h"
#include "Scheduler.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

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
    static constexpr qint64 kMaxHeaderBytes = HttpRequestReader::kMaxHeaderBytes;

    struct Limits {
        Scheduler::Duration headTime = std::chrono::seconds(10);  // from a request's first byte
        Scheduler::Duration bodyTime = std::chrono::seconds(30);  // from the end of its head
        Scheduler::Duration idleTime = std::chrono::seconds(60);  // between requests
        Scheduler::Duration lingerTime = std::chrono::seconds(2); // reading after an early close
        int maxConnections = 32;
        // Connections accepted beyond maxConnections that wait for a slot, unread.
        int maxQueued = 480;
        // How long a connection not being answered must have been silent before it makes way for
        // one that waits: a new client's request may still be on its way a moment after it connects,
        // and one that has just been answered may be sending its next.
        Scheduler::Duration quietTime = std::chrono::seconds(1);
        int maxStreams = 16; // below maxConnections: streams never take every slot
        // Bytes received for requests that are larger than smallRequestBytes.
        qint64 maxHeldBodyBytes = qint64(64) * 1024 * 1024;
        // A request this small (head and body) may hold bytes beyond maxHeldBodyBytes, up to this
        // size for every connection.
        qint64 smallRequestBytes = 128 * 1024;
    };
    // The head and body of an answer the server gives on its own (refusals and time-outs).
    struct Answer {
        HttpHeaders headers;
        QByteArray body;
    };
    using RefusalFormat = std::function<Answer(int status, const QByteArray& reason)>;
    // Told once of every request the server refuses on its own, whether or not its answer could
    // still be sent.
    using RefusalListener = std::function<void(int status, const QByteArray& reason)>;

    explicit LoopbackHttpServer(Handler handler, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Binds 127.0.0.1:port (0 picks a free port). Nothing on success, else the bind error text.
    std::optional<QString> listen(quint16 port);
    bool isListening() const;
    quint16 port() const;
    // Stops listening and closes every connection, streams included.
    void stop();

    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }
    void setLimits(const Limits& limits) { m_limits = limits; }
    // Plain text unless the owner words its refusals itself.
    void setRefusalFormat(RefusalFormat format) { m_refusalFormat = std::move(format); }
    void setRefusalListener(RefusalListener listener) { m_refusalListener = std::move(listener); }
    // Request bytes received and held: of requests still arriving and of bodies being answered.
    qint64 heldBodyBytes() const { return m_heldBodyBytes; }
    void setConnectionFilter(ConnectionFilter filter) { m_filter = std::move(filter); }
    // Told the text of each failure of the listening socket (accept failing, say).
    using ErrorHandler = std::function<void(const QString& error)>;
    void setErrorHandler(ErrorHandler handler) { m_errorHandler = std::move(handler); }
    int connectionCount() const;
    // Connections accepted that wait for a slot.
    int queuedCount() const { return int(m_queue.size()); }

    static QByteArray reasonPhrase(int status);

private:
    void onNewConnection();
    std::shared_ptr<HttpConnection> adopt(QTcpSocket* socket);
    void onReadyRead(const std::shared_ptr<HttpConnection>& conn);
    // Reads and handles the connection's next requests, on a later turn, unless an answer still
    // waits to leave or is still to be given.
    void resumeSoon(const std::shared_ptr<HttpConnection>& conn);
    void processBuffer(const std::shared_ptr<HttpConnection>& conn);
    // False while the head or body is still arriving.
    bool takeRequest(const std::shared_ptr<HttpConnection>& conn);
    void dispatch(const std::shared_ptr<HttpConnection>& conn, HttpRequestReader::Head head, QByteArray body);
    // Counts the connection's bytes again; false (and the connection refused) past its bound.
    bool holdWithinBound(HttpConnection& conn);
    // The connection heard from longest ago that is neither answered nor streaming: the one that
    // makes way when every connection is taken.
    int activeStreams() const;
    // Gives a slot to each waiting connection that has one, and where none is free, closes a silent
    // connection to make one; when none is silent long enough yet, looks again once one could be.
    void makeWay();
    void makeWaySoon();
    void activate(const std::shared_ptr<HttpConnection>& conn);
    void dropConnection(HttpConnection* conn);
    void refuse(HttpConnection& conn, int status, const QByteArray& reason, HttpHeaders extra = {});
    void armDeadline(const std::shared_ptr<HttpConnection>& conn, Scheduler::Duration after, int status);
    void startDeadlineTimer(const std::shared_ptr<HttpConnection>& conn, Scheduler::Duration after,
                            qint64 dueMicros);
    // The connection's one timer fires no later than this from when it was set.
    Scheduler::Duration shortestDeadline() const;
    void releaseBody(HttpConnection& conn);
    int activeConnections() const;
    friend class HttpResponder;
    friend class EventStream;
    friend struct HttpConnection;

    Handler m_handler;
    ConnectionFilter m_filter;
    ErrorHandler m_errorHandler;
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;
    Limits m_limits;
    RefusalFormat m_refusalFormat;
    RefusalListener m_refusalListener;
    qint64 m_heldBodyBytes = 0;
    quint64 m_activityClock = 0;
    QTcpServer* m_server = nullptr;
    std::vector<std::shared_ptr<HttpConnection>> m_connections;
    std::deque<std::shared_ptr<HttpConnection>> m_queue;
    Scheduler::Handle m_makeWayCheck;
    bool m_makeWayPosted = false;
};
