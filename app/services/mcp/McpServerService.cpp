#include "McpServerService.h"

#include "LoopbackPeerCheck.h"
#include "McpLog.h"
#include "McpNoteTools.h"
#include "platform/LoopbackHttpServer.h"
#include "platform/Scheduler.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QPointer>

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {
constexpr auto kStreamLifetime = 30s;

HttpHeaders baseHeaders() {
    return {{"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Allow-Methods", "POST, GET, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type"},
            {"Content-Type", "application/json; charset=utf-8"}};
}

QString describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

McpServerService& McpServerService::instance() {
    static McpServerService* service = new McpServerService();
    return *service;
}

McpServerService::McpServerService(quint16 port, QObject* parent)
    : QObject(parent)
    , _db(DatabaseService::instance())
    , _storage(MarkdownStorageService::instance())
    , _tools(std::make_unique<McpNoteTools>(_db, _storage))
    , _port(port) {}

McpServerService::~McpServerService() = default;

quint16 McpServerService::port() const {
    return _server ? _server->port() : 0;
}

QCoro::Task<bool> McpServerService::start() {
    if (_isRunning) co_return true;
    auto server = std::make_unique<LoopbackHttpServer>(
        [this](const HttpServerRequest& request, HttpResponder responder) {
            _handleRequest(request, responder);
        });
    server->setMaxBodyBytes(kMaxBodyBytes);
    // Anyone on this machine can reach a loopback port; only this user's own programs may talk to it.
    server->setConnectionFilter([](QTcpSocket* socket) {
        if (LoopbackPeerCheck::peerIsSameUser(*socket)) return true;
        mcpLog(QStringLiteral("Refused a connection from another user's process"));
        return false;
    });
    if (const auto error = server->listen(_port)) {
        mcpLog(QStringLiteral("Failed to start MCP server: %1").arg(*error));
        _isRunning = false;
        co_return false;
    }
    server->setErrorHandler(
        [](const QString& error) { mcpLog(QStringLiteral("Server error: %1").arg(error)); });
    _server = std::move(server);
    _isRunning = true;
    mcpLog(QStringLiteral("MCP server started on port %1").arg(_server->port()));
    co_return true;
}

QCoro::Task<void> McpServerService::stop() {
    if (_server) {
        _server->stop();
        _server.reset();
    }
    _isRunning = false;
    mcpLog(QStringLiteral("MCP server stopped"));
    co_return;
}

void McpServerService::_handleRequest(const HttpServerRequest& request, HttpResponder responder) {
    if (request.hasHeader("Origin")) {
        // A web page in a browser can post to loopback; the assistant never sends an Origin.
        responder.respond(403, baseHeaders(), {});
        return;
    }
    if (request.method == "OPTIONS") {
        responder.respond(200, baseHeaders(), {});
        return;
    }
    if (request.method == "GET" && request.path == QStringLiteral("/sse")) {
        _openEventStream(responder);
        return;
    }
    if (request.method == "POST") {
        detach(_answerPost(request.body, responder), QStringLiteral("McpServer"));
        return;
    }
    responder.respond(405, baseHeaders(), {});
}

void McpServerService::_openEventStream(HttpResponder& responder) {
    HttpHeaders headers = baseHeaders();
    for (auto& header : headers)
        if (header.first == "Content-Type") header.second = "text/event-stream";
    headers.emplaceBack("Cache-Control", "no-cache");
    headers.emplaceBack("Connection", "keep-alive");
    std::shared_ptr<EventStream> stream = responder.startStream(200, headers);
    if (!stream) return;
    stream->write("data: {\"type\":\"connected\"}\n\n");
    Scheduler::instance().callLater(kStreamLifetime, this, [stream]() { stream->close(); });
}

QCoro::Task<void> McpServerService::_answerPost(QByteArray body, HttpResponder responder) {
    int status = 200;
    QByteArray answer;
    QString error;
    try {
        JsonRpcMessage request = JsonRpcMessage::parse(body);
        answer = co_await dispatch(std::move(request));
    } catch (...) {
        error = describe(std::current_exception());
    }
    if (!error.isNull()) {
        mcpLog(QStringLiteral("Error handling request: %1").arg(error));
        status = 500;
        answer = JsonRpcMessage::error("null", -32700, "Parse error: " + error.toStdString());
    }
    responder.respond(status, baseHeaders(), answer);
}

QCoro::Task<QByteArray> McpServerService::dispatch(JsonRpcMessage request) {
    const std::string method = request.method.value_or("null");
    mcpLog(QStringLiteral("RPC method: %1").arg(QString::fromStdString(method)));
    const std::string known = request.method ? method : std::string();
    std::optional<Json> result;
    QString error;
    // Temporaries stay out of the awaited expressions: GCC 12 mishandles their lifetime there.
    try {
        result = co_await _result(known, request.params);
    } catch (...) {
        error = describe(std::current_exception());
    }
    if (!error.isNull()) {
        mcpLog(QStringLiteral("RPC error for %1: %2").arg(QString::fromStdString(method), error));
        co_return JsonRpcMessage::error(request.rawId, -32603, "Internal error: " + error.toStdString());
    }
    if (!result) co_return JsonRpcMessage::error(request.rawId, -32601, "Method not found: " + method);
    co_return JsonRpcMessage::success(request.rawId, *result);
}

QCoro::Task<std::optional<Json>> McpServerService::_result(const std::string& method, const Json& params) {
    if (method == "initialize") {
        co_return Json{{"protocolVersion", kProtocolVersion},
                       {"capabilities", {{"tools", Json::object()}, {"resources", Json::object()}}},
                       {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}};
    }
    if (method == "notifications/initialized" || method == "ping") co_return Json::object();
    if (method == "tools/list") co_return Json{{"tools", McpNoteTools::toolDefinitions()}};
    if (method == "tools/call") {
        const Json* name = McpToolArguments::member(params, "name");
        const Json* arguments = McpToolArguments::member(params, "arguments");
        if (name && !name->is_string()) throw std::invalid_argument("\"name\" is not a string");
        if (arguments && !arguments->is_object())
            throw std::invalid_argument("\"arguments\" is not an object");
        const std::string tool = name ? name->get<std::string>() : std::string("null");
        const Json args = arguments ? *arguments : Json::object();
        Json out = co_await _tools->callTool(tool, args);
        co_return out;
    }
    if (method == "resources/list") {
        Json out = co_await _tools->listResources();
        co_return out;
    }
    if (method == "resources/read") {
        Json out = co_await _tools->readResource(params);
        co_return out;
    }
    co_return std::nullopt;
}
