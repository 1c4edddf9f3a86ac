#pragma once
// A local model server for tests, on an ephemeral loopback port: the part of Ollama's HTTP API the
// model provider uses (the model list, pull, chat with and without a structured-output format, the
// version). It records every request and can be told to fail in the ways a real server or a
// stranger on the port does.

#include "platform/LoopbackHttpServer.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>

class FakeModelServer {
public:
    enum class Fault {
        none,
        notFound,    // 404 {"error": "model \"<name>\" not found, try pulling it first"}
        rateLimit,   // 429 {"error": "too many requests"}
        busy,        // 503 {"error": "server busy, please try again.  maximum pending requests exceeded"}
        serverError, // 500 {"error": "llama runner process has terminated"}
        hang,        // take the request and never answer (until released)
        cutOff,      // announce the whole answer, send half of it and close
        malformed,   // 200 with a body that is not JSON
        notAList,    // 200 chat answer whose content is not a JSON array
        huge,        // 200 announcing 100 MB and sending until the client stops reading
    };

    struct Seen {
        QByteArray method;
        QString path;
        QByteArray body;
        nlohmann::json json; // the body parsed, null when it is not JSON
    };

    // A chat request as the server reads it.
    struct Chat {
        QString model;
        QString system; // the system message, empty when none
        QString user;   // the last user message
        bool stream = true;
        nlohmann::json format; // null when no structured output was asked for
    };

    FakeModelServer();
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    quint16 port() const { return m_server.port(); }
    // "http://127.0.0.1:<port>"
    QUrl url() const;

    // The models the list shows and chat accepts.
    QStringList models;
    QString version = QStringLiteral("0.6.8");
    // A pull of a model adds it and answers success at once, unless pulls are held open.
    bool holdPulls = false;
    // The content of a chat answer; by default a text naming the model, and a JSON array of two
    // texts when a format was asked for.
    std::function<QString(const Chat&)> answer;

    // Every later request to `path` gets `fault` (Fault::none clears it).
    void setFault(const QString& path, Fault fault);
    // Only the next request to `path`, before a standing fault.
    void failNext(const QString& path, Fault fault);

    const QList<Seen>& requests() const { return m_requests; }
    QList<Seen> requestsTo(const QString& path) const;
    QList<Chat> chats() const;
    void clearRequests() { m_requests.clear(); }

    // Requests taken and not answered (hung ones and held pulls).
    int heldCount() const { return static_cast<int>(m_held.size()); }
    // Of those, the ones whose client still waits on the connection.
    int heldConnected() const;
    // Answers the held requests as if they had never been held, oldest first.
    void releaseHeld();

    // Bytes a huge answer got out before its client stopped reading.
    qint64 hugeBytesSent() const { return m_hugeSent; }
    // Wall time spent inside the request handler, for the provider's own cost in benches.
    qint64 handlerNanos() const { return m_handlerNanos; }

    static Chat chatOf(const nlohmann::json& body);

private:
    struct Held {
        HttpServerRequest request;
        HttpResponder responder;
    };
    void handle(const HttpServerRequest& request, HttpResponder responder);
    void answerNormally(const HttpServerRequest& request, HttpResponder responder);
    void sendFault(Fault fault, const HttpServerRequest& request, HttpResponder responder);
    void streamHuge(std::shared_ptr<EventStream> stream, qint64 left);
    Fault faultFor(const QString& path);

    LoopbackHttpServer m_server;
    QObject m_context;
    QList<Seen> m_requests;
    QHash<QString, Fault> m_standing;
    QHash<QString, std::deque<Fault>> m_once;
    std::vector<Held> m_held;
    qint64 m_hugeSent = 0;
    qint64 m_handlerNanos = 0;
};
