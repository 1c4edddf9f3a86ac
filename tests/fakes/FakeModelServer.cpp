#include "FakeModelServer.h"

#include <QElapsedTimer>

#include <stdexcept>

using nlohmann::json;

namespace {
const HttpHeaders kJson{{"Content-Type", "application/json; charset=utf-8"}};
constexpr qint64 kHugeBytes = 100LL * 1024 * 1024;
constexpr qint64 kHugeChunk = 256 * 1024;

QByteArray errorBody(const std::string& text) {
    return QByteArray::fromStdString(json{{"error", text}}.dump());
}

QByteArray chatBody(const QString& model, const QString& content) {
    return QByteArray::fromStdString(json{
        {"model", model.toStdString()},
        {"created_at", "2026-06-15T12:00:00.000000Z"},
        {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
        {"done_reason", "stop"},
        {"done", true},
        {"total_duration", 1000000}}.dump());
}

bool sameModel(const QString& a, const QString& b) {
    auto tagged = [](const QString& n) { return n.contains(u':') ? n : n + QStringLiteral(":latest"); };
    return tagged(a) == tagged(b);
}
} // namespace

FakeModelServer::FakeModelServer()
    : m_server([this](const HttpServerRequest& req, HttpResponder responder) {
        QElapsedTimer t;
        t.start();
        handle(req, std::move(responder));
        m_handlerNanos += t.nsecsElapsed();
    }) {
    // A held request stays open for as long as the test wants it to.
    LoopbackHttpServer::Limits limits;
    limits.headTime = limits.bodyTime = limits.idleTime = std::chrono::hours(24);
    m_server.setLimits(limits);
    if (auto error = m_server.listen(0)) throw std::runtime_error(error->toStdString());
}

FakeModelServer::~FakeModelServer() {
    m_server.stop();
}

QUrl FakeModelServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void FakeModelServer::setFault(const QString& path, Fault fault) {
    m_standing.insert(path, fault);
}

void FakeModelServer::failNext(const QString& path, Fault fault) {
    m_once[path].push_back(fault);
}

FakeModelServer::Fault FakeModelServer::faultFor(const QString& path) {
    auto it = m_once.find(path);
    if (it != m_once.end() && !it->empty()) {
        const Fault f = it->front();
        it->pop_front();
        return f;
    }
    return m_standing.value(path, Fault::none);
}

QList<FakeModelServer::Seen> FakeModelServer::requestsTo(const QString& path) const {
    QList<Seen> out;
    for (const Seen& s : m_requests)
        if (s.path == path) out << s;
    return out;
}

FakeModelServer::Chat FakeModelServer::chatOf(const json& body) {
    Chat chat;
    if (!body.is_object()) return chat;
    chat.model = QString::fromStdString(body.value("model", std::string()));
    chat.stream = body.value("stream", true);
    if (body.contains("format")) chat.format = body["format"];
    if (body.contains("messages") && body["messages"].is_array()) {
        for (const json& m : body["messages"]) {
            const std::string role = m.value("role", std::string());
            const QString content = QString::fromStdString(m.value("content", std::string()));
            if (role == "system") chat.system = content;
            if (role == "user") chat.user = content;
        }
    }
    return chat;
}

QList<FakeModelServer::Chat> FakeModelServer::chats() const {
    QList<Chat> out;
    for (const Seen& s : requestsTo(QStringLiteral("/api/chat")))
        out << chatOf(s.json);
    return out;
}

int FakeModelServer::heldConnected() const {
    int n = 0;
    for (const Held& h : m_held)
        n += h.responder.isConnected() ? 1 : 0;
    return n;
}

void FakeModelServer::releaseHeld() {
    std::vector<Held> held = std::move(m_held);
    m_held.clear();
    for (Held& h : held)
        answerNormally(h.request, h.responder);
}

void FakeModelServer::handle(const HttpServerRequest& request, HttpResponder responder) {
    json parsed = json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (parsed.is_discarded()) parsed = nullptr;
    m_requests.append({request.method, request.path, request.body, parsed});
    const Fault fault = faultFor(request.path);
    if (fault != Fault::none) {
        sendFault(fault, request, std::move(responder));
        return;
    }
    if (request.path == QLatin1String("/api/pull") && holdPulls) {
        m_held.push_back({request, std::move(responder)});
        return;
    }
    answerNormally(request, std::move(responder));
}

void FakeModelServer::answerNormally(const HttpServerRequest& request, HttpResponder responder) {
    const json body = json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (request.path == QLatin1String("/api/version") && request.method == "GET") {
        responder.respond(200, kJson,
                          QByteArray::fromStdString(json{{"version", version.toStdString()}}.dump()));
        return;
    }
    if (request.path == QLatin1String("/api/tags") && request.method == "GET") {
        json list = json::array();
        for (const QString& m : models)
            list.push_back({{"name", m.toStdString()}, {"model", m.toStdString()}, {"size", 1000}});
        responder.respond(200, kJson, QByteArray::fromStdString(json{{"models", list}}.dump()));
        return;
    }
    if (request.path == QLatin1String("/api/pull") && request.method == "POST") {
        const QString model =
            QString::fromStdString(body.is_object() ? body.value("model", std::string()) : std::string());
        if (model.isEmpty()) {
            responder.respond(400, kJson, errorBody("model is required"));
            return;
        }
        if (!models.contains(model)) models << model;
        responder.respond(200, kJson, R"({"status":"success"})");
        return;
    }
    if (request.path == QLatin1String("/api/chat") && request.method == "POST") {
        const Chat chat = chatOf(body);
        bool known = false;
        for (const QString& m : models)
            known = known || sameModel(m, chat.model);
        if (!known) {
            responder.respond(
                404, kJson,
                errorBody("model \"" + chat.model.toStdString() + "\" not found, try pulling it first"));
            return;
        }
        QString content;
        if (answer)
            content = answer(chat);
        else if (!chat.format.is_null())
            content = QStringLiteral("[\"first\",\"second\"]");
        else
            content = QStringLiteral("An answer from ") + chat.model;
        responder.respond(200, kJson, chatBody(chat.model, content));
        return;
    }
    responder.respond(404, {{"Content-Type", "text/plain"}}, "404 page not found");
}

void FakeModelServer::sendFault(Fault fault, const HttpServerRequest& request, HttpResponder responder) {
    const json body = json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    const std::string model = body.is_object() ? body.value("model", std::string()) : std::string();
    switch (fault) {
    case Fault::none:
        answerNormally(request, std::move(responder));
        return;
    case Fault::notFound:
        responder.respond(404, kJson, errorBody("model \"" + model + "\" not found, try pulling it first"));
        return;
    case Fault::rateLimit:
        responder.respond(429, kJson, errorBody("too many requests"));
        return;
    case Fault::busy:
        responder.respond(503, kJson,
                          errorBody("server busy, please try again.  maximum pending requests exceeded"));
        return;
    case Fault::serverError:
        responder.respond(500, kJson, errorBody("llama runner process has terminated"));
        return;
    case Fault::hang:
        m_held.push_back({request, std::move(responder)});
        return;
    case Fault::cutOff: {
        const QByteArray whole = chatBody(QString::fromStdString(model), QStringLiteral("a cut answer"));
        HttpHeaders headers = kJson;
        headers.emplaceBack("Content-Length", QByteArray::number(whole.size()));
        auto stream = responder.startStream(200, headers);
        stream->write(whole.left(whole.size() / 2));
        stream->close();
        return;
    }
    case Fault::malformed:
        responder.respond(200, kJson, QByteArray("{\"message\": {\"content\": \"unfinished\x01\xff", 30));
        return;
    case Fault::notAList:
        responder.respond(
            200, kJson,
            chatBody(QString::fromStdString(model), QStringLiteral("{\"tags\": [\"a\", \"b\"]}")));
        return;
    case Fault::huge: {
        HttpHeaders headers = kJson;
        headers.emplaceBack("Content-Length", QByteArray::number(kHugeBytes));
        auto stream = responder.startStream(200, headers);
        stream->write("{\"message\":{\"role\":\"assistant\",\"content\":\"");
        streamHuge(stream, kHugeBytes);
        return;
    }
    }
}

void FakeModelServer::streamHuge(std::shared_ptr<EventStream> stream, qint64 left) {
    // A chunk a turn, so the answer is only ever as far ahead as the client reads.
    if (!stream->isOpen() || left <= 0) {
        stream->close();
        return;
    }
    const qint64 n = std::min(left, kHugeChunk);
    if (!stream->write(QByteArray(n, 'x'))) return;
    m_hugeSent += n;
    QMetaObject::invokeMethod(
        &m_context, [this, stream, left, n]() { streamHuge(stream, left - n); }, Qt::QueuedConnection);
}
