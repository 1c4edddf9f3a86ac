#include "AuthenticatedClient.h"

#include "DesktopOAuthService.h"

namespace {
void setBearer(HttpRequest& request, const std::optional<QString>& token) {
    for (qsizetype i = request.headers.size() - 1; i >= 0; --i)
        if (request.headers[i].first.compare("Authorization", Qt::CaseInsensitive) == 0)
            request.headers.removeAt(i);
    if (token) request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()});
}
} // namespace

AuthenticatedClient::AuthenticatedClient(std::shared_ptr<DesktopOAuthService> oauth, HttpClient& inner)
    : _oauth(std::move(oauth))
    , _inner(inner) {}

void AuthenticatedClient::beginRun() {
    _inRun = true;
    _renewedThisRun = false;
    _renewedAfterRefusal = false;
    _signInRequired = false;
}

HttpResponse AuthenticatedClient::_refusedWithoutSending(const QString& why) {
    HttpResponse r;
    r.error = why;
    return r;
}

QCoro::Task<HttpResponse> AuthenticatedClient::send(HttpRequest request) {
    if (_signInRequired) co_return _refusedWithoutSending(kSignInAgain);
    std::optional<QString> token;
    if (_inRun && _renewedThisRun && _oauth->tokens()) {
        token = _oauth->tokens()->accessToken;
    } else {
        const std::optional<QString> before =
            _oauth->tokens() ? std::optional<QString>(_oauth->tokens()->accessToken) : std::nullopt;
        token = co_await _oauth->getValidAccessToken();
        if (token && before && *token != *before) _renewedThisRun = true;
    }
    if (!token && _oauth->renewalRefused()) {
        _signInRequired = true;
        co_return _refusedWithoutSending(kSignInAgain);
    }
    if (!token && !_oauth->isSignedIn()) co_return _refusedWithoutSending(kNotSignedIn);
    setBearer(request, token);
    ++_requests;
    HttpResponse response = co_await _inner.send(request);
    if (response.status != 401 || _renewedAfterRefusal) co_return response;
    _renewedAfterRefusal = true;
    const bool renewed = co_await _oauth->refreshAccessToken();
    if (!renewed) {
        if (_oauth->renewalRefused()) _signInRequired = true;
        co_return response;
    }
    _renewedThisRun = true;
    const std::optional<QString> fresh =
        _oauth->tokens() ? std::optional<QString>(_oauth->tokens()->accessToken) : std::nullopt;
    setBearer(request, fresh);
    ++_requests;
    HttpResponse retried = co_await _inner.send(request);
    // A renewal that helped may be needed again later in a long run, when this token runs out.
    if (retried.status != 401) _renewedAfterRefusal = false;
    co_return retried;
}
