#pragma once
// The HTTP client under the Drive client: every request carries the current bearer token, renewed
// first when it has expired. When Drive refuses a token anyway (401), the token is renewed once and
// that one request is sent again.

#include "platform/HttpClient.h"

#include <QCoroTask>

#include <memory>

class DesktopOAuthService;

class AuthenticatedClient {
public:
    AuthenticatedClient(std::shared_ptr<DesktopOAuthService> oauth, HttpClient& inner);

    QCoro::Task<HttpResponse> send(HttpRequest request);
    int requestCount() const { return _requests; }

private:
    std::shared_ptr<DesktopOAuthService> _oauth;
    HttpClient& _inner;
    int _requests = 0;
};
