#pragma once
// The HTTP client under the Drive client: every request carries the current bearer token, renewed
// first when it has expired. When Drive refuses a token anyway (401), the token is renewed and that
// one request sent again, once per run. Once the provider has refused a renewal, only a new sign-in
// helps: every later request of the run fails at once without being sent. After a sign-out nothing is
// sent either, so a run caught between two steps never goes on without credentials. A run renews an
// expired token at most once unless Drive refuses the one it holds.

#include "platform/HttpClient.h"

#include <QCoroTask>

#include <memory>

class DesktopOAuthService;

class AuthenticatedClient {
public:
    static inline const QString kSignInAgain =
        QStringLiteral("Google refused to renew the sign-in — please sign in again");
    static inline const QString kNotSignedIn = QStringLiteral("Not signed in");

    AuthenticatedClient(std::shared_ptr<DesktopOAuthService> oauth, HttpClient& inner);

    QCoro::Task<HttpResponse> send(HttpRequest request);
    int requestCount() const { return _requests; }

    // A sync run starts: it may renew a refused token once.
    void beginRun();
    bool signInRequired() const { return _signInRequired; }

private:
    static HttpResponse _refusedWithoutSending(const QString& why);

    std::shared_ptr<DesktopOAuthService> _oauth;
    HttpClient& _inner;
    int _requests = 0;
    // Renewed in this run already: a token that lives a minute or less counts as expired the moment
    // it arrives, so after one renewal the held token is used until Drive refuses it.
    bool _renewedThisRun = false;
    bool _inRun = false;
    bool _renewedAfterRefusal = false;
    bool _signInRequired = false;
};
