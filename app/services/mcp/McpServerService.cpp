#include "McpServerService.h"

#include "LoopbackPeerCheck.h"
#include "McpLog.h"
#include "McpNoteTools.h"
#include "platform/FutureResult.h"
#include "platform/LoopbackHttpServer.h"
#include "platform/Scheduler.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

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

JsonRpcMessage parseObserved(const QByteArray& body, const std::function<void(qsizetype)>& observer) {
    if (observer) observer(body.size());
    return JsonRpcMessage::parse(body);
}

// QtConcurrent hands back only its own exception type: the failure travels as a value.
struct Parsed {
    std::optional<JsonRpcMessage> message;
    std::exception_ptr error;
};

// Not a coroutine: GCC 12 frees a coroutine's local twice when it is moved into a lambda's capture.
QFuture<Parsed> parseInWorker(QByteArray body, std::function<void(qsizetype)> observer) {
    return QtConcurrent::run([body = std::move(body), observer = std::move(observer)]() {
        Parsed out;
        try {
            out.message = parseObserved(body, observer);
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
}

// The bytes of text in a value, counted until they pass `enough`.
qsizetype textBytes(const Json& value, qsizetype enough) {
    if (value.is_string()) return qsizetype(value.get_ref<const std::string&>().size());
    qsizetype total = 0;
    if (value.is_structured())
        for (const Json& item : value) {
            total += textBytes(item, enough - total);
            if (total > enough) break;
        }
    return total;
}

QFuture<QByteArray> successInWorker(std::string rawId, Json result) {
    return QtConcurrent::run([rawId = std::move(rawId), result = std::move(result)]() {
        return JsonRpcMessage::success(rawId, result);
    });
}

LoopbackHttpServer::Answer refusal(int, const QByteArray& reason) {
    return {baseHeaders(), JsonRpcMessage::error("null", -32700, "Parse error: " + reason.toStdString())};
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
    , _tools(std::make_shared<McpNoteTools>(_db, _storage))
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
    // The server's own refusals (too large, too slow, too many) read like every other answer.
    server->setRefusalFormat(refusal);
    // Logged like a request that fails its parse; the reason never quotes the request.
    server->setRefusalListener([](int, const QByteArray& reason) {
        mcpLog(QStringLiteral("Error handling request: %1").arg(QString::fromUtf8(reason)));
    });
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
    if (!_namesThisServer(request.header("Host"))) {
        // A page whose name was made to point at 127.0.0.1 still sends its own name: without this
        // check any site could read the notes through the browser.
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
        detach(_answerPost(this, request.body, responder), QStringLiteral("McpServer"));
        return;
    }
    responder.respond(405, baseHeaders(), {});
}

bool McpServerService::_namesThisServer(const QByteArray& host) const {
    if (!_server) return false;
    const QByteArray port = ':' + QByteArray::number(_server->port());
    if (!host.endsWith(port)) return false;
    const QByteArray name = host.chopped(port.size());
    return name == "127.0.0.1" || name.compare("localhost", Qt::CaseInsensitive) == 0;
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

QCoro::Task<void> McpServerService::_answerPost(QPointer<McpServerService> self, QByteArray body,
                                                HttpResponder responder) {
    int status = 200;
    QByteArray answer;
    QString error;
    try {
        JsonRpcMessage request = co_await self->_parse(std::move(body));
        if (!self) co_return; // stopped and gone: its connections went with it
        answer = co_await self->dispatch(std::move(request));
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (!self) co_return;
    if (!error.isNull()) {
        mcpLog(QStringLiteral("Error handling request: %1").arg(error));
        status = 500;
        answer = JsonRpcMessage::error("null", -32700, "Parse error: " + error.toStdString());
    }
    responder.respond(status, baseHeaders(), answer);
}

QCoro::Task<JsonRpcMessage> McpServerService::_parse(QByteArray body) {
    if (body.size() <= kWorkerParseBytes) co_return parseObserved(body, _parseObserver);
    QFuture<Parsed> parsing = parseInWorker(std::move(body), _parseObserver);
    Parsed parsed = co_await takeResult(std::move(parsing));
    if (parsed.error) std::rethrow_exception(parsed.error);
    co_return std::move(*parsed.message);
}

QCoro::Task<QByteArray> McpServerService::dispatch(JsonRpcMessage request) {
    const std::string method = request.method.value_or("null");
    mcpLog(QStringLiteral("RPC method: %1").arg(QString::fromStdString(method)));
    const std::string known = request.method ? method : std::string();
    std::optional<Json> result;
    QString error;
    // Temporaries stay out of the awaited expressions: GCC 12 mishandles their lifetime there.
    try {
        result = co_await _result(known, std::move(request.params));
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (!error.isNull()) {
        mcpLog(QStringLiteral("RPC error for %1: %2").arg(QString::fromStdString(method), error));
        co_return JsonRpcMessage::error(request.rawId, -32603, "Internal error: " + error.toStdString());
    }
    if (!result) co_return JsonRpcMessage::error(request.rawId, -32601, "Method not found: " + method);
    if (textBytes(*result, kWorkerEnvelopeBytes) <= kWorkerEnvelopeBytes)
        co_return JsonRpcMessage::success(request.rawId, *result);
    // A note's page or a long search: escaping megabytes of text would stall the event loop.
    QFuture<QByteArray> writing = successInWorker(request.rawId, std::move(*result));
    QByteArray envelope = co_await takeResult(std::move(writing));
    co_return envelope;
}

QCoro::Task<std::optional<Json>> McpServerService::_result(std::string method, Json params) {
    // The tools stay alive for the call even when the server does not.
    const std::shared_ptr<McpNoteTools> tools = _tools;
    if (method == "initialize") {
        co_return Json{{"protocolVersion", kProtocolVersion},
                       {"capabilities", {{"tools", Json::object()}, {"resources", Json::object()}}},
                       {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}};
    }
    if (method == "notifications/initialized" || method == "ping") co_return Json::object();
    if (method == "tools/list") co_return Json{{"tools", McpNoteTools::toolDefinitions()}};
    if (method == "tools/call") {
        const Json* name = McpToolArguments::member(params, "name");
        const auto found = params.find("arguments");
        Json* arguments = found != params.end() && !found->is_null() ? &*found : nullptr;
        if (name && !name->is_string()) throw std::invalid_argument("\"name\" is not a string");
        if (arguments && !arguments->is_object())
            throw std::invalid_argument("\"arguments\" is not an object");
        std::string tool = name ? name->get<std::string>() : std::string("null");
        // Moved, not copied: the arguments may be most of a 16 MiB body.
        Json args = arguments ? std::move(*arguments) : Json::object();
        Json out = co_await tools->callTool(std::move(tool), std::move(args));
        co_return out;
    }
    if (method == "resources/list") {
        Json out = co_await tools->listResources();
        co_return out;
    }
    if (method == "resources/read") {
        Json out = co_await tools->readResource(std::move(params));
        co_return out;
    }
    co_return std::nullopt;
}
