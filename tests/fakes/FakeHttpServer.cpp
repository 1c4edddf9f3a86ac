#include "FakeHttpServer.h"

#include <stdexcept>

FakeHttpServer::FakeHttpServer()
    : m_server([this](const HttpServerRequest& req, HttpResponder responder) {
        m_requests.append(req);
        Route route = m_fallback;
        for (int i = 0; i < m_keys.size(); ++i) {
            if (m_keys[i].first == req.method && m_keys[i].second == req.path) {
                route = m_routes[i];
                break;
            }
        }
        if (!route) {
            responder.respond(404, {{"Content-Type", "text/plain"}}, "not found");
            return;
        }
        Reply reply = route(req);
        if (reply.never) {
            m_parked.push_back(responder);
            return;
        }
        if (reply.later) {
            reply.later([responder](const Reply& r) { answer(responder, r); });
            return;
        }
        answer(responder, reply);
    }) {
    if (auto error = m_server.listen(0)) throw std::runtime_error(error->toStdString());
}

void FakeHttpServer::answer(HttpResponder responder, const Reply& reply) {
    if (reply.cutAfter >= 0) {
        HttpHeaders headers = reply.headers;
        headers.emplaceBack("Content-Length", QByteArray::number(reply.body.size()));
        auto stream = responder.startStream(reply.status, headers);
        stream->write(reply.body.left(reply.cutAfter));
        stream->close();
        return;
    }
    responder.respond(reply.status, reply.headers, reply.body);
}

FakeHttpServer::~FakeHttpServer() {
    m_server.stop();
}

QUrl FakeHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void FakeHttpServer::on(const QByteArray& method, const QString& path, Route route) {
    for (int i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i].first == method && m_keys[i].second == path) {
            m_routes[i] = std::move(route);
            return;
        }
    }
    m_keys.append({method, path});
    m_routes.append(std::move(route));
}

void FakeHttpServer::onGet(const QString& path, Reply reply) {
    on("GET", path, [reply](const HttpServerRequest&) { return reply; });
}

QList<HttpServerRequest> FakeHttpServer::requestsTo(const QString& path) const {
    QList<HttpServerRequest> out;
    for (const auto& r : m_requests)
        if (r.path == path) out << r;
    return out;
}
