#pragma once
// The local Model Context Protocol server: a desktop assistant posts JSON-RPC 2.0 requests to
// 127.0.0.1 and reads and writes the user's notes through the note tools and resources. It runs only
// while the user has switched it on.

#include "JsonRpcMessage.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class LoopbackHttpServer;
class HttpResponder;
struct HttpServerRequest;
class McpNoteTools;
class DatabaseService;
class MarkdownStorageService;

class McpServerService : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 7891;
    static constexpr const char* kProtocolVersion = "2024-11-05";
    static constexpr const char* kServerName = "lorelight";
    static constexpr const char* kServerVersion = "1.0.0";
    // A larger request is refused from its header, before any of its body is read.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
    // Larger bodies are parsed off the UI thread: a 16 MiB one takes long enough to stall it.
    static constexpr qint64 kWorkerParseBytes = 1024 * 1024;
    // Results with more text than this are written out off the UI thread.
    static constexpr qsizetype kWorkerEnvelopeBytes = 256 * 1024;

    static McpServerService& instance();

    // Port 0 picks a free port (tests).
    explicit McpServerService(quint16 port = kDefaultPort, QObject* parent = nullptr);
    ~McpServerService() override;

    // True when the server is running afterwards, false when binding failed.
    QCoro::Task<bool> start();
    // Closes the server and every open connection, event streams included.
    QCoro::Task<void> stop();

    bool isRunning() const { return _isRunning; }
    // The bound port while running.
    quint16 port() const;

    // Answers one JSON-RPC request object: the envelope to send, status 200.
    QCoro::Task<QByteArray> dispatch(JsonRpcMessage request);

    // Told the size of each body as it is parsed, on the thread that parses it (tests).
    void setParseObserver(std::function<void(qsizetype bytes)> observer) {
        _parseObserver = std::move(observer);
    }

private:
    void _handleRequest(const HttpServerRequest& request, HttpResponder responder);
    // Holds no `this`: the server may be stopped and destroyed while a POST waits for the store.
    static QCoro::Task<void> _answerPost(QPointer<McpServerService> self, QByteArray body,
                                         HttpResponder responder);
    QCoro::Task<JsonRpcMessage> _parse(QByteArray body);
    void _openEventStream(HttpResponder& responder);
    // Whether a Host header names this server's own address and port.
    bool _namesThisServer(const QByteArray& host) const;
    // Nothing for a method the server does not know.
    QCoro::Task<std::optional<nlohmann::ordered_json>> _result(std::string method,
                                                               nlohmann::ordered_json params);

    std::unique_ptr<LoopbackHttpServer> _server;
    bool _isRunning = false;
    DatabaseService& _db;
    MarkdownStorageService& _storage;
    // Shared with the calls under way, which may outlive the server.
    std::shared_ptr<McpNoteTools> _tools;
    quint16 _port;
    std::function<void(qsizetype)> _parseObserver;
};
