#pragma once
// Google's sign-in and Drive v3 endpoints, as far as the app uses them, on a loopback port. While
// alive it points the service bases at itself. Drive keeps its files in memory, sets modifiedTime
// itself, pages small, honours "fields", reads "q" the way Drive does ("+" is a blank), refuses
// requests without a live bearer token and can be told to fail chosen requests.

#include "FakeHttpServer.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

class FakeGoogleServer {
public:
    struct File {
        QString id;
        QString name;
        QString mimeType = QStringLiteral("text/markdown");
        QStringList parents;
        std::optional<QString> description;
        bool trashed = false;
        qint64 modifiedMs = 0;
        QByteArray content;
        QHash<QString, QString> appProperties;
    };

    enum class Authorize { Grant, Deny, WrongState, NoCode };

    FakeGoogleServer();
    ~FakeGoogleServer();
    FakeGoogleServer(const FakeGoogleServer&) = delete;
    FakeGoogleServer& operator=(const FakeGoogleServer&) = delete;

    FakeHttpServer& http() { return m_http; }
    QUrl url(const QString& path = QString()) const { return m_http.url(path); }

    // ---- sign-in ----
    QString clientId = QStringLiteral("1234-test.apps.googleusercontent.com");
    QString clientSecret = QStringLiteral("GOCSPX-abcdefghijklmnopqrstuvwxyz12");
    Authorize authorize = Authorize::Grant;
    QString denyError = QStringLiteral("access_denied");
    std::optional<int> expiresIn = 3600; // nothing: the answer leaves "expires_in" out
    bool refreshSendsNewRefreshToken = false;
    int tokenStatus = 200; // anything else: the token endpoint refuses
    QString email = QStringLiteral("ada@example.com");
    QString displayName = QStringLiteral("Ada Lovelace");
    QString picture = QStringLiteral("https://example.com/ada.png");
    int exchanges = 0;
    int refreshes = 0;
    QString lastCodeChallenge;

    // A live access token (and its refresh token) as if a sign-in had happened.
    QString issueAccessToken();
    QString issueRefreshToken();
    // An authorization code bound to a PKCE challenge, as the consent page would give.
    QString mintCode(const QString& challenge);
    // Every access token issued so far stops working (Drive answers 401).
    void revokeAccessTokens() { m_liveAccess.clear(); }

    // ---- Drive ----
    QString addFolder(const QString& name, const QString& parent = QStringLiteral("root"));
    QString addFile(File file);
    File* file(const QString& id);
    QList<File> files() const;
    // Files of that name, trashed or not, in creation order.
    QList<File> filesNamed(const QString& name) const;
    // Live (untrashed) files directly inside `parent`.
    QList<File> filesIn(const QString& parent) const;

    void setMaxPageSize(int n) { m_maxPageSize = n; }
    // Drive's own clock: the test clock plus an offset.
    qint64 nowMs() const;
    void setClockOffsetMs(qint64 ms) { m_clockOffsetMs = ms; }
    // The next `times` content downloads of `fileId` break off after `bytes` bytes.
    void cutNextDownloads(const QString& fileId, qint64 bytes, int times) {
        m_cuts.insert(fileId, {bytes, times});
    }
    // Next answer to a request that `match` accepts is `status` (for `times` requests), with a
    // Retry-After header when `retryAfter` is given.
    void failNext(std::function<bool(const HttpServerRequest&)> match, int status, int times = 1,
                  std::optional<QByteArray> retryAfter = std::nullopt);
    // Every listing says another page follows, past its end too.
    bool endlessPaging = false;

    // ---- resumable uploads ----
    // Sessions begun and the size of each chunk request received, in order.
    int uploadSessions = 0;
    QList<qint64> chunkSizes;
    // The next `times` chunks are cut off after `keep` of their bytes are taken, and answered 503.
    void breakNextChunks(qint64 keep, int times = 1) {
        m_chunkBreaks = times;
        m_chunkKeep = keep;
    }
    // Every session under way is forgotten (Drive answers 404 to them).
    void dropUploadSessions() { m_sessions.clear(); }
    // The next `times` chunks are answered "Resume Incomplete" without taking any of their bytes.
    void stallNextChunks(int times) { m_chunkStalls = times; }

    // Told of every request before it is answered (changes Drive makes meanwhile, say).
    std::function<void(const HttpServerRequest&)> onRequest;
    // Requests it accepts are taken and never answered (an answer still on its way).
    std::function<bool(const HttpServerRequest&)> holdIf;
    // Requests `match` accepts wait, unanswered and not carried out, until releaseHeld(): then each
    // is carried out and answered, in the order they came, as if it had just arrived.
    void hold(std::function<bool(const HttpServerRequest&)> match) { m_hold = std::move(match); }
    int heldCount() const { return int(m_held.size()); }
    // Stops holding and answers what was held.
    void releaseHeld();
    // Carried out, then answered `status` instead of its own answer (the next `times` such requests):
    // Drive did the work but the answer says it failed.
    void doThenFail(std::function<bool(const HttpServerRequest&)> match, int status, int times = 1) {
        m_doThenFail.append({std::move(match), status, times, std::nullopt});
    }

    // ---- request log ----
    const QList<HttpServerRequest>& requests() const { return m_http.requests(); }
    void clearRequests() { m_http.clearRequests(); }
    // Drive requests only, as "<METHOD> <path>".
    QStringList driveCalls() const;
    int countDrive(const QByteArray& method) const;
    // Form-decoded query parameter of a raw request target, decoded the way Drive does.
    static QString queryParam(const HttpServerRequest& req, const QString& key);

private:
    FakeHttpServer::Reply handle(const HttpServerRequest& req);
    FakeHttpServer::Reply carryOut(const HttpServerRequest& req);
    FakeHttpServer::Reply authorizeEndpoint(const HttpServerRequest& req);
    FakeHttpServer::Reply tokenEndpoint(const HttpServerRequest& req);
    FakeHttpServer::Reply userInfoEndpoint(const HttpServerRequest& req);
    FakeHttpServer::Reply drive(const HttpServerRequest& req);
    bool authorised(const HttpServerRequest& req) const;

    FakeHttpServer m_http;
    QHash<QString, File> m_files;
    QStringList m_order;
    int m_nextId = 1;
    int m_maxPageSize = 3;
    qint64 m_clockOffsetMs = 0;
    qint64 m_lastModified = 0;
    QSet<QString> m_liveAccess;
    QSet<QString> m_liveRefresh;
    QHash<QString, QString> m_codes; // code -> challenge
    int m_tokenSeq = 0;
    struct Failure {
        std::function<bool(const HttpServerRequest&)> match;
        int status;
        int times;
        std::optional<QByteArray> retryAfter;
    };
    struct Session {
        File file;
        qint64 total = -1;
        QByteArray received;
    };
    FakeHttpServer::Reply resumable(const HttpServerRequest& req);
    QHash<QString, Session> m_sessions;
    int m_chunkBreaks = 0;
    int m_chunkStalls = 0;
    qint64 m_chunkKeep = 0;
    QList<Failure> m_failures;
    QList<Failure> m_doThenFail;
    std::function<bool(const HttpServerRequest&)> m_hold;
    QList<QPair<HttpServerRequest, std::function<void(const FakeHttpServer::Reply&)>>> m_held;
    QHash<QString, QPair<qint64, int>> m_cuts; // file id -> bytes sent, downloads left
};
