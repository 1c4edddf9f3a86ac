#include "HttpClient.h"

#include "PercentEncoding.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

namespace {
QCoro::Task<void> verifyRedirect(QPointer<QNetworkReply> reply, std::shared_ptr<QString> refused,
                                 std::function<QCoro::Task<bool>(QUrl)> allow, QUrl target) {
    if (!reply) co_return;
    // As under the manager's own policy: https never leads to http.
    bool ok = !(reply->url().scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http"));
    if (ok) ok = co_await allow(target);
    if (!reply || reply->isFinished()) co_return;
    if (ok) {
        reply->redirectAllowed();
        co_return;
    }
    *refused = QStringLiteral("Redirect to %1 refused").arg(target.toString());
    reply->abort();
}
} // namespace

HttpClient::HttpClient() = default;

HttpClient& HttpClient::instance() {
    static HttpClient client;
    return client;
}

QNetworkAccessManager* HttpClient::manager() {
    // Made lazily so it is created on the event loop's thread after the application object.
    if (!m_manager) {
        m_manager = new QNetworkAccessManager();
        m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return m_manager;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers,
                                          std::optional<Scheduler::Duration> timeout) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.timeout = timeout;
    co_return co_await send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::postForm(QUrl url, QList<QPair<QString, QString>> fields,
                                               HttpHeaders headers,
                                               std::optional<Scheduler::Duration> timeout) {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.headers.emplaceBack("Content-Type", "application/x-www-form-urlencoded");
    r.body = PercentEncoding::encodePairs(fields);
    r.timeout = timeout;
    co_return co_await send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    if (m_interceptor) m_interceptor(request);

    QNetworkRequest req(request.url);
    for (const auto& [k, v] : request.headers)
        req.setRawHeader(k, v);
    if (request.allowRedirect)
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);

    QNetworkReply* raw = nullptr;
    if (request.body.isEmpty() && request.method == "GET")
        raw = manager()->get(req);
    else
        raw = manager()->sendCustomRequest(req, request.method, request.body);
    QPointer<QNetworkReply> reply(raw);

    auto state = std::make_shared<HttpResponse>();
    auto refused = std::make_shared<QString>(); // why a redirect was not followed
    Completion<void> finished;

    auto take = [raw, state, max = request.maxBodyBytes, sink = request.bodySink](QByteArray chunk) {
        if (state->truncated || state->incomplete || chunk.isEmpty()) return;
        if (max >= 0 && state->bodyBytes + chunk.size() > max) {
            chunk.truncate(max - state->bodyBytes);
            state->truncated = true;
        }
        state->bodyBytes += chunk.size();
        // Only a successful answer's body is the content asked for; an error's stays in the body.
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!sink || status < 200 || status >= 300)
            state->body += chunk;
        else if (!sink(chunk))
            state->incomplete = true;
        if (state->truncated || state->incomplete) raw->abort();
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, take]() { take(raw->readAll()); });
    QObject::connect(raw, &QNetworkReply::finished, raw, [finished]() mutable { finished.complete(); });
    if (request.allowRedirect) {
        QObject::connect(raw, &QNetworkReply::redirected, raw,
                         [reply, refused, allow = request.allowRedirect](const QUrl& target) {
                             detach(verifyRedirect(reply, refused, allow, target),
                                    QStringLiteral("HttpClient"));
                         });
    }

    Scheduler::Handle timer;
    if (request.timeout) {
        timer = Scheduler::instance().callLater(*request.timeout, raw, [reply, state]() {
            if (!reply || reply->isFinished()) return;
            state->timedOut = true;
            reply->abort();
        });
    }

    co_await finished;
    timer.cancel();

    // An aborted reply (time-out, body cap) is closed: there is nothing more to read.
    if (!state->truncated && !state->incomplete && raw->isOpen()) take(raw->readAll());
    state->status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    state->finalUrl = raw->url();
    for (const auto& pair : raw->rawHeaderPairs())
        state->headers.append(pair);
    if (state->timedOut) {
        state->error = QStringLiteral("Request timed out");
        state->status = 0;
    } else if (!refused->isEmpty()) {
        state->error = *refused;
        state->status = 0;
    } else if (!state->truncated && raw->error() != QNetworkReply::NoError && state->status == 0) {
        state->error = raw->errorString();
    } else if (!state->truncated && raw->error() != QNetworkReply::NoError &&
               raw->error() < QNetworkReply::ContentAccessDenied) {
        // The status arrived, then the transport failed (connection cut, proxy): the body is short.
        state->incomplete = true;
    }
    // A connection that closes early can also end a reply without any error (a retried request on a
    // reused connection, or a close the transport took for the end): fewer bytes than the answer
    // announced is a body that broke off all the same. A compressed body's length is not comparable.
    const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
    if (!state->truncated && !state->incomplete && state->error.isEmpty() && announced.isValid() &&
        request.method != "HEAD" && state->status >= 200 && state->status < 300 && state->status != 204 &&
        raw->rawHeader("Content-Encoding").isEmpty() && state->bodyBytes < announced.toLongLong())
        state->incomplete = true;
    raw->deleteLater();
    co_return std::move(*state);
}
