#pragma once
// The application's one HTTP client. Requests never throw: transport failures, time-outs and
// over-long bodies come back in the response.

#include "Scheduler.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Nothing: wait as long as the transport does.
    std::optional<Scheduler::Duration> timeout;
    // Stop reading after this many body bytes (the response is then marked truncated); -1: no cap.
    // Capped by default, so no caller reads an unbounded body by accident.
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    // When set, the body of a successful answer goes here as it arrives instead of into the
    // response's body; false stops the transfer (a write that failed) and marks it incomplete.
    std::function<bool(const QByteArray&)> bodySink;
    // Asked before each redirect is followed (after the rule that https never leads to http); a
    // refused redirect fails the request.
    std::function<QCoro::Task<bool>(QUrl target)> allowRedirect;

    static constexpr qint64 kDefaultMaxBodyBytes = 64LL * 1024 * 1024;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;
    QUrl finalUrl;
    // Empty when a response arrived (whatever its status).
    QString error;
    bool timedOut = false;
    bool truncated = false;
    // The connection broke off (or the body sink refused) before the whole body was read.
    bool incomplete = false;
    qint64 bodyBytes = 0; // read so far, also those handed to a body sink

    bool hasResponse() const { return error.isEmpty() && status > 0; }
    bool isSuccess() const { return hasResponse() && !incomplete && status >= 200 && status < 300; }
    // First value of a header, matched without regard to case.
    QByteArray header(const QByteArray& name) const;
};

class HttpClient {
public:
    static HttpClient& instance();

    QCoro::Task<HttpResponse> send(HttpRequest request);
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {},
                                  std::optional<Scheduler::Duration> timeout = std::nullopt);
    // POST of form fields (application/x-www-form-urlencoded, every character percent-encoded that
    // is not unreserved).
    QCoro::Task<HttpResponse> postForm(QUrl url, QList<QPair<QString, QString>> fields,
                                       HttpHeaders headers = {},
                                       std::optional<Scheduler::Duration> timeout = std::nullopt);

    // Called on every outgoing request before it is sent (authorisation headers, test logs).
    using Interceptor = std::function<void(HttpRequest&)>;
    void setInterceptor(Interceptor interceptor) { m_interceptor = std::move(interceptor); }

private:
    HttpClient();
    QNetworkAccessManager* manager();
    QNetworkAccessManager* m_manager = nullptr;
    Interceptor m_interceptor;
};
