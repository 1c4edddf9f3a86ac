#pragma once
// A scriptable HTTP server on an ephemeral loopback port for tests of outgoing requests. Routes are
// matched on method and path; every request is recorded.

#include "platform/LoopbackHttpServer.h"

#include <QList>
#include <QUrl>

#include <functional>

class FakeHttpServer {
public:
    struct Reply {
        int status = 200;
        HttpHeaders headers;
        QByteArray body;
        bool never = false; // accept the request and never answer
        // Announce the whole body, send this many bytes of it and drop the connection; -1: no cut.
        qint64 cutAfter = -1;
        // Set: the request is answered later, with the reply handed to the function this one is
        // given.
        std::function<void(std::function<void(const Reply&)>)> later;
    };
    using Route = std::function<Reply(const HttpServerRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer();

    quint16 port() const { return m_server.port(); }
    // "http://127.0.0.1:<port>" followed by `path`.
    QUrl url(const QString& path = QString()) const;

    void on(const QByteArray& method, const QString& path, Route route);
    void onGet(const QString& path, Reply reply);
    // A route for any path not otherwise matched.
    void fallback(Route route) { m_fallback = std::move(route); }

    const QList<HttpServerRequest>& requests() const { return m_requests; }
    QList<HttpServerRequest> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }

private:
    static void answer(HttpResponder responder, const Reply& reply);

    LoopbackHttpServer m_server;
    QList<QPair<QByteArray, QString>> m_keys;
    QList<Route> m_routes;
    Route m_fallback;
    QList<HttpServerRequest> m_requests;
    std::vector<HttpResponder> m_parked;
};
