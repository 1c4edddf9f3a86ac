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
    qint64 maxBodyBytes = -1;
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

    bool hasResponse() const { return error.isEmpty() && status > 0; }
    bool isSuccess() const { return hasResponse() && status >= 200 && status < 300; }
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
