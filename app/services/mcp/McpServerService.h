#pragma once
// The local Model Context Protocol server: a desktop assistant posts JSON-RPC 2.0 requests to
// 127.0.0.1 and reads and writes the user's notes through the note tools and resources. It runs only
// while the user has switched it on.

#include "JsonRpcMessage.h"

#include <QCoroTask>
#include <QObject>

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

private:
    void _handleRequest(const HttpServerRequest& request, HttpResponder responder);
    QCoro::Task<void> _answerPost(QByteArray body, HttpResponder responder);
    void _openEventStream(HttpResponder& responder);
    // Nothing for a method the server does not know.
    QCoro::Task<std::optional<nlohmann::ordered_json>> _result(const std::string& method,
                                                               const nlohmann::ordered_json& params);

    std::unique_ptr<LoopbackHttpServer> _server;
    bool _isRunning = false;
    DatabaseService& _db;
    MarkdownStorageService& _storage;
    std::unique_ptr<McpNoteTools> _tools;
    quint16 _port;
};
