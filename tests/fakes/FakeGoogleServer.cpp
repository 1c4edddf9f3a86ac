/*
 * A fake Google sign-in and Drive v3 server for tests, running on an in-process HTTP server whose
 * fallback sends every request to handle. The constructor points the app's service bases and
 * client credentials at it, and the destructor undoes both. handle can hold a request forever or
 * until releaseHeld; otherwise carryOut applies injected failures and then routes to the OAuth
 * authorize, token and userinfo endpoints or to drive. drive lists, reads, creates and patches an
 * in-memory file table kept in insertion order, and resumable handles chunked uploads. Tokens,
 * codes and file ids all come from counters, and only tokens issued here are accepted.
 */
#include "FakeGoogleServer.h"

#include "platform/Clock.h"
#include "platform/ServiceBases.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

using json = nlohmann::json;
using Reply = FakeHttpServer::Reply;

namespace {
// The body is the compact dump of j, sent with a JSON content type.
Reply jsonReply(int status, const json& j) {
    return Reply{
        status, {{"Content-Type", "application/json; charset=UTF-8"}}, QByteArray::fromStdString(j.dump())};
}
// The error body has Drive's shape: an error object with code, message and a one-entry errors list
// that holds the reason.
Reply driveError(int status, const QString& reason, const QString& message) {
    return jsonReply(status, {{"error",
                               {{"code", status},
                                {"message", message.toStdString()},
                                {"errors", json::array({{{"reason", reason.toStdString()}}})}}}});
}
// Formats epoch milliseconds as UTC ISO 8601 with milliseconds, so 0 gives
// 1970-01-01T00:00:00.000Z.
std::string iso(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// ---- the query language, for the terms the app uses ----
struct Token {
    // Word covers field names, keywords and bare values. String is a single-quoted literal with
    // its quotes and escapes removed. Op is a comparison or a brace. End marks the end of input.
    enum Kind { Word, String, Op, End } kind;
    QString text;
};

// The list always ends with an End token, so the parser can look at the token after the last real
// one without a bounds check. For example, name = 'a\'b' and trashed = false becomes Word name, Op
// =, String a'b, Word and, Word trashed, Op =, Word false, End.
QList<Token> tokenize(const QString& q) {
    QList<Token> out;
    int i = 0;
    while (i < q.size()) {
        const QChar c = q[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('\'')) {
            QString s;
            ++i;
            bool closed = false;
            while (i < q.size()) {
                // A backslash makes the next character literal. A backslash as the very last
                // character is kept as an ordinary character.
                if (q[i] == QLatin1Char('\\') && i + 1 < q.size()) {
                    s += q[i + 1];
                    i += 2;
                } else if (q[i] == QLatin1Char('\'')) {
                    closed = true;
                    ++i;
                    break;
                } else {
                    s += q[i++];
                }
            }
            if (!closed) throw std::runtime_error("unterminated string");
            out.append(Token{Token::String, s});
        } else if (c == QLatin1Char('=') || c == QLatin1Char('>') || c == QLatin1Char('<') ||
                   c == QLatin1Char('!')) {
            QString op(c);
            ++i;
            // Only = can follow, which gives =, >=, <= and !=. A lone ! or = is also an Op.
            if (i < q.size() && q[i] == QLatin1Char('=')) op += q[i++];
            out.append(Token{Token::Op, op});
        } else if (c == QLatin1Char('{') || c == QLatin1Char('}')) {
            out.append(Token{Token::Op, QString(c)});
            ++i;
        } else {
            QString w;
            // Words take only letters, digits and underscores. Any other character, such as a
            // comma or a parenthesis, leaves the word empty and throws below.
            while (i < q.size() && (q[i].isLetterOrNumber() || q[i] == QLatin1Char('_')))
                w += q[i++];
            if (w.isEmpty()) throw std::runtime_error("unexpected character in query");
            out.append(Token{Token::Word, w});
        }
    }
    out.append(Token{Token::End, {}});
    return out;
}

using Predicate = std::function<bool(const FakeGoogleServer::File&)>;

// Each term becomes one predicate, and the result holds only when all of them do. Any parse error
// throws std::runtime_error, which carryOut turns into a 400 reply with the reason invalid.
Predicate parseQuery(const QString& q) {
    const auto toks = tokenize(q);
    int p = 0;
    QList<Predicate> terms;
    // Consumes one token of kind k and returns its text, or throws. Because End never matches a
    // real kind, the parser cannot run past the end.
    auto expect = [&](Token::Kind k) {
        if (toks[p].kind != k) throw std::runtime_error("bad query: " + q.toStdString());
        return toks[p++].text;
    };
    while (true) {
        // A leading string can only start the form 'id' in parents.
        if (toks[p].kind == Token::String) {
            const QString id = toks[p++].text;
            if (expect(Token::Word) != QStringLiteral("in") ||
                expect(Token::Word) != QStringLiteral("parents"))
                throw std::runtime_error("bad query: " + q.toStdString());
            terms.append([id](const FakeGoogleServer::File& f) { return f.parents.contains(id); });
        } else {
            const QString field = expect(Token::Word);
            QString op;
            // The operator is either a symbol token or a word such as contains or has.
            if (toks[p].kind == Token::Op)
                op = toks[p++].text;
            else
                op = expect(Token::Word);
            if (field == QStringLiteral("trashed")) {
                // Any value other than the word true counts as false.
                const bool want = expect(Token::Word) == QStringLiteral("true");
                if (op != QStringLiteral("=")) throw std::runtime_error("bad trashed term");
                terms.append([want](const FakeGoogleServer::File& f) { return f.trashed == want; });
            } else if (field == QStringLiteral("name") || field == QStringLiteral("mimeType")) {
                const QString v = expect(Token::String);
                const bool isName = field == QStringLiteral("name");
                auto get = [isName](const FakeGoogleServer::File& f) { return isName ? f.name : f.mimeType; };
                if (op == QStringLiteral("="))
                    terms.append([get, v](const FakeGoogleServer::File& f) { return get(f) == v; });
                else if (op == QStringLiteral("!="))
                    terms.append([get, v](const FakeGoogleServer::File& f) { return get(f) != v; });
                else if (op == QStringLiteral("contains") && isName)
                    terms.append([v](const FakeGoogleServer::File& f) { return f.name.contains(v); });
                else
                    throw std::runtime_error("bad name term");
            } else if (field == QStringLiteral("appProperties")) {
                // appProperties has { key='k' and value='v' }
                if (op != QStringLiteral("has")) throw std::runtime_error("bad appProperties term");
                // Reads one key='...' or value='...' pair inside the braces and returns the quoted
                // text.
                auto part = [&](const char* name) {
                    if (expect(Token::Word) != QLatin1String(name) ||
                        expect(Token::Op) != QStringLiteral("="))
                        throw std::runtime_error("bad appProperties term");
                    return expect(Token::String);
                };
                if (expect(Token::Op) != QStringLiteral("{"))
                    throw std::runtime_error("bad appProperties term");
                const QString key = part("key");
                if (expect(Token::Word) != QStringLiteral("and"))
                    throw std::runtime_error("bad appProperties term");
                const QString value = part("value");
                if (expect(Token::Op) != QStringLiteral("}"))
                    throw std::runtime_error("bad appProperties term");
                // The contains check stops a missing key from matching an empty value, because
                // value() returns an empty string for a missing key.
                terms.append([key, value](const FakeGoogleServer::File& f) {
                    return f.appProperties.value(key) == value && f.appProperties.contains(key);
                });
            } else if (field == QStringLiteral("modifiedTime")) {
                const QString v = expect(Token::String);
                const QDateTime t = QDateTime::fromString(v, Qt::ISODateWithMs);
                // Only a strict greater-than comparison against a valid ISO timestamp with
                // milliseconds is accepted.
                if (!t.isValid() || op != QStringLiteral(">"))
                    throw std::runtime_error("bad modifiedTime term");
                const qint64 ms = t.toMSecsSinceEpoch();
                terms.append([ms](const FakeGoogleServer::File& f) { return f.modifiedMs > ms; });
            } else {
                throw std::runtime_error("unsupported field " + field.toStdString());
            }
        }
        if (toks[p].kind == Token::End) break;
        // Terms can only be joined by and; or, not and parentheses are rejected.
        if (expect(Token::Word) != QStringLiteral("and")) throw std::runtime_error("only 'and' is supported");
    }
    return [terms](const FakeGoogleServer::File& f) {
        return std::all_of(terms.begin(), terms.end(), [&](const Predicate& t) { return t(f); });
    };
}

// "nextPageToken, files(id, name)" -> top-level names, and the names inside files(...).
void parseFields(const QString& fields, QSet<QString>* top, QSet<QString>* inner) {
    // cur collects the current name, and group remembers the name before an opening parenthesis.
    // That name goes into top when the group closes.
    QString cur;
    int depth = 0;
    QString group;
    // The comma added at the end flushes the last name. Names inside any parentheses go into
    // inner, so different groups and nested groups are not told apart.
    for (const QChar c : fields + QLatin1Char(',')) {
        if (c == QLatin1Char('(')) {
            group = cur.trimmed();
            cur.clear();
            ++depth;
        } else if (c == QLatin1Char(')')) {
            if (!cur.trimmed().isEmpty()) inner->insert(cur.trimmed());
            top->insert(group);
            cur.clear();
            --depth;
        } else if (c == QLatin1Char(',')) {
            if (!cur.trimmed().isEmpty()) (depth > 0 ? inner : top)->insert(cur.trimmed());
            cur.clear();
        } else {
            cur += c;
        }
    }
}

// With an empty wanted set, only id, name and mimeType are written. Every other field appears only
// when it is named explicitly.
json fileJson(const FakeGoogleServer::File& f, const QSet<QString>& wanted) {
    json j = json::object();
    auto want = [&](const char* k) { return wanted.isEmpty() || wanted.contains(QString::fromLatin1(k)); };
    if (want("id")) j["id"] = f.id.toStdString();
    if (want("name")) j["name"] = f.name.toStdString();
    if (want("mimeType")) j["mimeType"] = f.mimeType.toStdString();
    if (!wanted.isEmpty()) {
        if (wanted.contains(QStringLiteral("parents"))) {
            json ps = json::array();
            for (const auto& p : f.parents)
                ps.push_back(p.toStdString());
            j["parents"] = ps;
        }
        if (wanted.contains(QStringLiteral("description")) && f.description)
            j["description"] = f.description->toStdString();
        if (wanted.contains(QStringLiteral("trashed"))) j["trashed"] = f.trashed;
        if (wanted.contains(QStringLiteral("appProperties"))) {
            json props = json::object();
            for (auto it = f.appProperties.begin(); it != f.appProperties.end(); ++it)
                props[it.key().toStdString()] = it.value().toStdString();
            j["appProperties"] = props;
        }
        if (wanted.contains(QStringLiteral("modifiedTime"))) j["modifiedTime"] = iso(f.modifiedMs);
        // Folders never get a checksum. Other files get the MD5 of their content, in hex.
        if (wanted.contains(QStringLiteral("md5Checksum")) &&
            f.mimeType != QStringLiteral("application/vnd.google-apps.folder"))
            j["md5Checksum"] =
                QCryptographicHash::hash(f.content, QCryptographicHash::Md5).toHex().toStdString();
    }
    return j;
}

struct Part {
    QByteArray contentType;
    QByteArray body;
};
// Reads the boundary from Content-Type, removing surrounding quotes, and splits the body on
// --boundary. Each part's headers run up to the first blank line, and its body runs up to the CRLF
// before the next delimiter. Parsing stops at the closing delimiter.
QList<Part> multipartParts(const HttpServerRequest& req) {
    const QByteArray ct = req.header("Content-Type");
    const int at = ct.indexOf("boundary=");
    if (at < 0) throw std::runtime_error("multipart without boundary");
    // 9 is the length of boundary=.
    QByteArray boundary = ct.mid(at + 9);
    if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delim = "--" + boundary;
    QList<Part> parts;
    int pos = req.body.indexOf(delim);
    while (pos >= 0) {
        pos += delim.size();
        // Two dashes right after a delimiter mark the closing one.
        if (req.body.mid(pos, 2) == "--") break;
        const int headEnd = req.body.indexOf("\r\n\r\n", pos);
        const int next = req.body.indexOf("\r\n" + delim, headEnd);
        // A missing blank line or a missing next delimiter throws, which becomes a 400 reply.
        if (headEnd < 0 || next < 0) throw std::runtime_error("malformed multipart body");
        Part part;
        for (const QByteArray& line : req.body.mid(pos, headEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            // 13 is the length of content-type:, so only the value is kept.
            if (l.toLower().startsWith("content-type:")) part.contentType = l.mid(13).trimmed();
        }
        part.body = req.body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Skipping the CRLF leaves pos on the next delimiter, and the loop then steps over it.
        pos = next + 2;
    }
    return parts;
}
} // namespace

// Every service base points at this one server. The Drive API and upload bases carry the path
// prefixes that carryOut routes on.
FakeGoogleServer::FakeGoogleServer() {
    m_http.fallback([this](const HttpServerRequest& req) { return handle(req); });
    const QString base = m_http.url().toString();
    ServiceBases::setOverride(QStringLiteral("google_auth"), base);
    ServiceBases::setOverride(QStringLiteral("google_token"), base);
    ServiceBases::setOverride(QStringLiteral("google_userinfo"), base);
    ServiceBases::setOverride(QStringLiteral("drive_api"), base + QStringLiteral("/drive/v3"));
    ServiceBases::setOverride(QStringLiteral("drive_upload"), base + QStringLiteral("/upload/drive/v3"));
    qputenv("LORELIGHT_GOOGLE_CLIENT_ID", clientId.toUtf8());
    qputenv("LORELIGHT_GOOGLE_CLIENT_SECRET", clientSecret.toUtf8());
}

// clearOverrides removes every override, not only the ones set here.
FakeGoogleServer::~FakeGoogleServer() {
    ServiceBases::clearOverrides();
    qunsetenv("LORELIGHT_GOOGLE_CLIENT_ID");
    qunsetenv("LORELIGHT_GOOGLE_CLIENT_SECRET");
}

// The server's clock is the shared clock plus an offset, so a test can move the server's notion of
// now without moving the app's.
qint64 FakeGoogleServer::nowMs() const {
    return Clock::instance().epochMs() + m_clockOffsetMs;
}

// Access tokens, refresh tokens and codes share m_tokenSeq, so their numbers are unique across all
// three. authorised accepts only tokens recorded in m_liveAccess.
QString FakeGoogleServer::issueAccessToken() {
    const QString t = QStringLiteral("ya29.access-%1").arg(++m_tokenSeq);
    m_liveAccess.insert(t);
    return t;
}

QString FakeGoogleServer::issueRefreshToken() {
    const QString t = QStringLiteral("1//refresh-%1").arg(++m_tokenSeq);
    m_liveRefresh.insert(t);
    return t;
}

// The code is bound to the PKCE challenge that tokenEndpoint checks on exchange.
QString FakeGoogleServer::mintCode(const QString& challenge) {
    const QString code = QStringLiteral("4/code-%1").arg(++m_tokenSeq);
    m_codes.insert(code, challenge);
    return code;
}

QString FakeGoogleServer::addFolder(const QString& name, const QString& parent) {
    File f;
    f.name = name;
    f.mimeType = QStringLiteral("application/vnd.google-apps.folder");
    f.parents = {parent};
    return addFile(f);
}

// A missing id becomes f followed by the counter padded to four digits, so an m_nextId of 7 gives
// f0007. A modifiedMs of 0 means now. Adding an existing id replaces that file but keeps its place
// in m_order.
QString FakeGoogleServer::addFile(File f) {
    if (f.id.isEmpty()) f.id = QStringLiteral("f%1").arg(m_nextId++, 4, 10, QLatin1Char('0'));
    if (f.modifiedMs == 0) f.modifiedMs = nowMs();
    if (!m_files.contains(f.id)) m_order.append(f.id);
    m_files.insert(f.id, f);
    return f.id;
}

// The pointer points into m_files and stays valid only until the map changes.
FakeGoogleServer::File* FakeGoogleServer::file(const QString& id) {
    auto it = m_files.find(id);
    return it == m_files.end() ? nullptr : &*it;
}

QList<FakeGoogleServer::File> FakeGoogleServer::files() const {
    QList<File> out;
    for (const auto& id : m_order)
        out << m_files.value(id);
    return out;
}

QList<FakeGoogleServer::File> FakeGoogleServer::filesNamed(const QString& name) const {
    QList<File> out;
    for (const auto& id : m_order)
        if (m_files.value(id).name == name) out << m_files.value(id);
    return out;
}

// Trashed files are left out, and order follows insertion.
QList<FakeGoogleServer::File> FakeGoogleServer::filesIn(const QString& parent) const {
    QList<File> out;
    for (const auto& id : m_order) {
        const File& f = m_files[id];
        if (!f.trashed && f.parents.contains(parent)) out << f;
    }
    return out;
}

// Injected failures are tried in the order they were added. Each matching request uses up one of
// times, and the entry is dropped when none remain.
void FakeGoogleServer::failNext(std::function<bool(const HttpServerRequest&)> match, int status, int times,
                                std::optional<QByteArray> retryAfter) {
    m_failures.append({std::move(match), status, times, std::move(retryAfter)});
}

// Both key and value are decoded from + and percent escapes, and the first match wins. A missing
// query, a missing key and an empty value all return an empty string.
QString FakeGoogleServer::queryParam(const HttpServerRequest& req, const QString& key) {
    const int q = req.target.indexOf('?');
    if (q < 0) return {};
    for (const QByteArray& pair : req.target.mid(q + 1).split('&')) {
        const int eq = pair.indexOf('=');
        QByteArray k = eq < 0 ? pair : pair.left(eq);
        QByteArray v = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        k.replace('+', ' ');
        v.replace('+', ' ');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(k)) == key)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(v));
    }
    return {};
}

// Each recorded Drive or upload request becomes its method and path, for example GET
// /drive/v3/files. Other requests are left out.
QStringList FakeGoogleServer::driveCalls() const {
    QStringList out;
    for (const auto& r : m_http.requests())
        if (r.path.startsWith(QStringLiteral("/drive/")) || r.path.startsWith(QStringLiteral("/upload/")))
            out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
    return out;
}

int FakeGoogleServer::countDrive(const QByteArray& method) const {
    int n = 0;
    for (const auto& r : m_http.requests())
        if (r.method == method &&
            (r.path.startsWith(QStringLiteral("/drive/")) || r.path.startsWith(QStringLiteral("/upload/"))))
            ++n;
    return n;
}

// m_hold is cleared first, so requests arriving after the release go straight through.
// std::exchange empties the list before answering, so requests started by those answers cannot
// change the list being walked.
void FakeGoogleServer::releaseHeld() {
    m_hold = nullptr;
    const auto held = std::exchange(m_held, {});
    for (const auto& [req, answer] : held)
        answer(carryOut(req));
}

// onRequest sees every request, including held ones. holdIf leaves a request unanswered for good,
// while m_hold defers it until releaseHeld.
Reply FakeGoogleServer::handle(const HttpServerRequest& req) {
    if (onRequest) onRequest(req);
    if (holdIf && holdIf(req)) {
        Reply held;
        held.never = true;
        return held;
    }
    if (m_hold && m_hold(req)) {
        Reply later;
        later.later = [this, req](std::function<void(const Reply&)> answer) {
            m_held.append({req, std::move(answer)});
        };
        return later;
    }
    return carryOut(req);
}

// Injected failures come before routing, so they can hit the OAuth endpoints as well as Drive. The
// reason follows the status: 429 gives rateLimitExceeded, 403 forbidden, 401 authError and
// anything else backendError.
Reply FakeGoogleServer::carryOut(const HttpServerRequest& req) {
    for (int i = 0; i < m_failures.size(); ++i) {
        if (m_failures[i].match(req)) {
            const int status = m_failures[i].status;
            const auto retryAfter = m_failures[i].retryAfter;
            // failNext with times set to 2 fails two matching requests; the third goes through.
            if (--m_failures[i].times <= 0) m_failures.removeAt(i);
            const QString reason = status == 429   ? QStringLiteral("rateLimitExceeded")
                                   : status == 403 ? QStringLiteral("forbidden")
                                   : status == 401 ? QStringLiteral("authError")
                                                   : QStringLiteral("backendError");
            Reply r = driveError(status, reason, QStringLiteral("injected failure"));
            if (retryAfter) r.headers.append({"Retry-After", *retryAfter});
            return r;
        }
    }
    if (req.path == QStringLiteral("/o/oauth2/auth")) return authorizeEndpoint(req);
    if (req.path == QStringLiteral("/token")) return tokenEndpoint(req);
    if (req.path == QStringLiteral("/oauth2/v2/userinfo")) return userInfoEndpoint(req);
    if (req.path.startsWith(QStringLiteral("/drive/v3/")) ||
        req.path.startsWith(QStringLiteral("/upload/drive/v3/"))) {
        Reply r;
        try {
            r = drive(req);
        } catch (const std::exception& e) {
            // Parse errors thrown from the query, multipart or JSON readers become a 400 invalid
            // reply.
            return driveError(400, QStringLiteral("invalid"), QString::fromUtf8(e.what()));
        }
        // These failures come after drive has already changed the file table. The change stays,
        // but the client sees an error.
        for (int i = 0; i < m_doThenFail.size(); ++i) {
            if (!m_doThenFail[i].match(req)) continue;
            const int status = m_doThenFail[i].status;
            if (--m_doThenFail[i].times <= 0) m_doThenFail.removeAt(i);
            return driveError(status, QStringLiteral("backendError"), QStringLiteral("injected failure"));
        }
        return r;
    }
    // Paths outside the OAuth and Drive routes get a plain 404.
    return Reply{404, {{"Content-Type", "text/plain"}}, "not found"};
}

// Checks client_id and that a redirect_uri is present, then mints a code bound to the request's
// code_challenge, which is also kept in lastCodeChallenge. It redirects with a 302 whose query
// depends on authorize. A code is minted and stored even in modes that don't send it.
Reply FakeGoogleServer::authorizeEndpoint(const HttpServerRequest& req) {
    const QString redirect = queryParam(req, QStringLiteral("redirect_uri"));
    const QString state = queryParam(req, QStringLiteral("state"));
    if (queryParam(req, QStringLiteral("client_id")) != clientId || redirect.isEmpty())
        return Reply{400, {{"Content-Type", "text/plain"}}, "invalid_request"};
    QUrlQuery back;
    const QString code = QStringLiteral("4/code-%1").arg(++m_tokenSeq);
    lastCodeChallenge = queryParam(req, QStringLiteral("code_challenge"));
    m_codes.insert(code, lastCodeChallenge);
    switch (authorize) {
    case Authorize::Grant:
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        break;
    case Authorize::WrongState:
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        back.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
        break;
    case Authorize::Deny:
        back.addQueryItem(QStringLiteral("error"), QString::fromLatin1(QUrl::toPercentEncoding(denyError)));
        back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        break;
    case Authorize::NoCode:
        back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        break;
    }
    QUrl target(redirect);
    // The whole query is replaced, so any query already on redirect_uri is dropped.
    target.setQuery(back.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return Reply{302, {{"Location", target.toEncoded()}}, {}};
}

Reply FakeGoogleServer::tokenEndpoint(const HttpServerRequest& req) {
    // The plus signs are turned into spaces before parsing because QUrlQuery does not treat + as a
    // space in form bodies.
    QUrlQuery form(QString::fromUtf8(req.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    auto field = [&](const char* k) {
        return form.queryItemValue(QString::fromLatin1(k), QUrl::FullyDecoded);
    };
    // A tokenStatus other than 200 fails every grant before the client is checked.
    if (tokenStatus != 200) return jsonReply(tokenStatus, {{"error", "invalid_grant"}});
    if (field("client_id") != clientId || field("client_secret") != clientSecret)
        return jsonReply(401, {{"error", "invalid_client"}});
    json answer = {{"access_token", issueAccessToken().toStdString()}, {"token_type", "Bearer"}};
    if (expiresIn) answer["expires_in"] = *expiresIn;
    const QString grant = field("grant_type");
    if (grant == QStringLiteral("authorization_code")) {
        const QString code = field("code");
        if (!m_codes.contains(code)) return jsonReply(400, {{"error", "invalid_grant"}});
        // take removes the code, so it works only once, even when the verifier then fails.
        const QString challenge = m_codes.take(code);
        const QByteArray digest =
            QCryptographicHash::hash(field("code_verifier").toLatin1(), QCryptographicHash::Sha256);
        // The challenge must equal the base64url encoding, without padding, of the SHA-256 of
        // code_verifier. An empty stored challenge always fails.
        if (challenge.isEmpty() ||
            challenge != QString::fromLatin1(
                             digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)))
            return jsonReply(400,
                             {{"error", "invalid_grant"}, {"error_description", "code_verifier mismatch"}});
        ++exchanges;
        answer["refresh_token"] = issueRefreshToken().toStdString();
        answer["id_token"] = "eyJ.id.token";
    } else if (grant == QStringLiteral("refresh_token")) {
        if (!m_liveRefresh.contains(field("refresh_token")))
            return jsonReply(400, {{"error", "invalid_grant"}});
        ++refreshes;
        if (refreshSendsNewRefreshToken) answer["refresh_token"] = issueRefreshToken().toStdString();
    } else {
        return jsonReply(400, {{"error", "unsupported_grant_type"}});
    }
    return jsonReply(200, answer);
}

bool FakeGoogleServer::authorised(const HttpServerRequest& req) const {
    const QByteArray auth = req.header("Authorization");
    // 7 is the length of Bearer followed by its space.
    return auth.startsWith("Bearer ") && m_liveAccess.contains(QString::fromUtf8(auth.mid(7)));
}

Reply FakeGoogleServer::userInfoEndpoint(const HttpServerRequest& req) {
    if (!authorised(req)) return jsonReply(401, {{"error", "invalid_token"}});
    return jsonReply(200, {{"id", "1"},
                           {"email", email.toStdString()},
                           {"name", displayName.toStdString()},
                           {"picture", picture.toStdString()}});
}

// rest is the path after the version prefix, so /drive/v3/files/f0001 gives files/f0001. The names
// in top shape single-file replies, and the names in inner shape each entry of a file list.
Reply FakeGoogleServer::drive(const HttpServerRequest& req) {
    if (!authorised(req))
        return driveError(401, QStringLiteral("authError"), QStringLiteral("Invalid Credentials"));
    const bool upload = req.path.startsWith(QStringLiteral("/upload/"));
    const QString rest = req.path.mid(upload ? int(strlen("/upload/drive/v3/")) : int(strlen("/drive/v3/")));
    const QString fieldsParam = queryParam(req, QStringLiteral("fields"));
    QSet<QString> top, inner;
    parseFields(fieldsParam, &top, &inner);

    // Returns an error reply or nullopt. Parents can be set only on create; an update that sends
    // them gets 403, and updates use addParents and removeParents instead. appProperties are
    // merged into the existing map, not replaced.
    auto applyMetadata = [this](File& f, const json& meta, bool creating) -> std::optional<Reply> {
        if (!meta.is_object())
            return driveError(400, QStringLiteral("parseError"), QStringLiteral("metadata"));
        if (!creating && meta.contains("parents"))
            return driveError(
                403, QStringLiteral("fieldNotWritable"),
                QStringLiteral("The resource body includes fields which are not directly writable."));
        if (meta.contains("name")) f.name = QString::fromStdString(meta["name"].get<std::string>());
        if (meta.contains("mimeType"))
            f.mimeType = QString::fromStdString(meta["mimeType"].get<std::string>());
        if (meta.contains("description"))
            f.description = QString::fromStdString(meta["description"].get<std::string>());
        if (meta.contains("trashed")) f.trashed = meta["trashed"].get<bool>();
        if (meta.contains("appProperties"))
            for (const auto& [k, v] : meta["appProperties"].items())
                f.appProperties.insert(QString::fromStdString(k),
                                       QString::fromStdString(v.get<std::string>()));
        if (creating && meta.contains("parents")) {
            f.parents.clear();
            for (const auto& p : meta["parents"])
                f.parents << QString::fromStdString(p.get<std::string>());
        }
        return std::nullopt;
    };
    // In a multipart upload, the first part is JSON metadata and an optional second part is the
    // content. Otherwise the body is JSON, with an empty body treated as {}. Bad JSON throws,
    // which becomes a 400 reply.
    auto readBody = [&](json* meta, std::optional<QByteArray>* content) {
        if (upload) {
            const auto parts = multipartParts(req);
            if (parts.isEmpty()) throw std::runtime_error("empty multipart body");
            *meta = json::parse(parts[0].body.toStdString());
            if (parts.size() > 1) *content = parts[1].body;
        } else {
            *meta = req.body.isEmpty() ? json::object() : json::parse(req.body.toStdString());
        }
    };

    if (rest == QStringLiteral("files") && req.method == "GET") {
        // Listing requires spaces=drive.
        if (queryParam(req, QStringLiteral("spaces")) != QStringLiteral("drive"))
            return driveError(400, QStringLiteral("invalid"), QStringLiteral("spaces"));
        const QString q = queryParam(req, QStringLiteral("q"));
        // An empty q matches every file, trashed ones included.
        const Predicate match = q.isEmpty() ? Predicate([](const File&) { return true; }) : parseQuery(q);
        QList<File> hits;
        for (const auto& id : m_order)
            if (match(m_files[id])) hits << m_files[id];
        // Sorting is stable, so files with the same name keep their insertion order.
        if (queryParam(req, QStringLiteral("orderBy")) == QStringLiteral("name"))
            std::stable_sort(hits.begin(), hits.end(),
                             [](const File& a, const File& b) { return a.name < b.name; });
        // The page size is the smaller of the request's pageSize and m_maxPageSize, and the page
        // token is just the start offset. With 5 hits and a size of 2, the tokens are 2 and 4, and
        // the page starting at 4 has no token.
        int pageSize = m_maxPageSize;
        const QString ps = queryParam(req, QStringLiteral("pageSize"));
        if (!ps.isEmpty()) pageSize = std::min(pageSize, ps.toInt());
        const int offset = queryParam(req, QStringLiteral("pageToken")).toInt();
        json list = json::array();
        for (int i = offset; i < std::min<int>(hits.size(), offset + pageSize); ++i)
            list.push_back(fileJson(hits[i], inner));
        json answer = json::object();
        // With endlessPaging set, a token is always returned, even past the last hit, so paging
        // never ends.
        if (endlessPaging)
            answer["nextPageToken"] = std::to_string(offset + pageSize);
        else if (offset + pageSize < hits.size() &&
                 (top.isEmpty() || top.contains(QStringLiteral("nextPageToken"))))
            answer["nextPageToken"] = std::to_string(offset + pageSize);
        answer["files"] = list;
        return jsonReply(200, answer);
    }
    // A resumable upload is routed before the plain POST create, which otherwise handles the same
    // path.
    if (upload && queryParam(req, QStringLiteral("uploadType")) == QStringLiteral("resumable"))
        return resumable(req);
    if (rest == QStringLiteral("files") && req.method == "POST") {
        json meta;
        std::optional<QByteArray> content;
        readBody(&meta, &content);
        File f;
        // The mime type defaults to application/octet-stream unless the metadata sets one, and the
        // parent defaults to root.
        f.mimeType = QStringLiteral("application/octet-stream");
        if (auto err = applyMetadata(f, meta, true)) return *err;
        if (f.parents.isEmpty()) f.parents = {QStringLiteral("root")};
        if (content) f.content = *content;
        f.modifiedMs = nowMs();
        const QString id = addFile(f);
        return jsonReply(200, fileJson(m_files[id], top));
    }
    if (rest.startsWith(QStringLiteral("files/"))) {
        const QString id = rest.mid(6);
        File* f = file(id);
        if (!f) return driveError(404, QStringLiteral("notFound"), QStringLiteral("File not found: ") + id);
        if (req.method == "GET") {
            if (queryParam(req, QStringLiteral("alt")) == QStringLiteral("media")) {
                Reply r{200, {{"Content-Type", "application/octet-stream"}}, f->content};
                // For the next n downloads of this file, the reply's cutAfter is set to the stored
                // value. The entry is removed when n reaches zero.
                if (auto cut = m_cuts.find(id); cut != m_cuts.end()) {
                    r.cutAfter = cut->first;
                    if (--cut->second <= 0) m_cuts.erase(cut);
                }
                return r;
            }
            return jsonReply(200, fileJson(*f, top));
        }
        if (req.method == "PATCH") {
            json meta;
            std::optional<QByteArray> content;
            readBody(&meta, &content);
            // Changes go onto a copy, so a metadata error leaves the stored file untouched.
            File changed = *f;
            if (auto err = applyMetadata(changed, meta, false)) return *err;
            const QString add = queryParam(req, QStringLiteral("addParents"));
            const QString remove = queryParam(req, QStringLiteral("removeParents"));
            // removeParents runs before addParents, so a parent named in both ends up present.
            for (const QString& p : remove.split(QLatin1Char(','), Qt::SkipEmptyParts))
                changed.parents.removeAll(p);
            for (const QString& p : add.split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (!changed.parents.contains(p)) changed.parents << p;
            if (content) changed.content = *content;
            // modifiedMs moves forward on every successful PATCH, even an empty one.
            changed.modifiedMs = nowMs();
            *f = changed;
            return jsonReply(200, fileJson(*f, top));
        }
    }
    return driveError(400, QStringLiteral("badRequest"), QStringLiteral("unsupported call"));
}

// Drive's resumable upload: a POST opens a session (its address in Location), PUTs carry the
// content in ranges ("bytes a-b/total", 308 with the Range received until the last), and an empty
// PUT with "bytes */total" asks how much arrived.
Reply FakeGoogleServer::resumable(const HttpServerRequest& req) {
    // Opening a session records the name and parents, with root as the default parent. It also
    // records the total from X-Upload-Content-Length; without that header the total stays at its
    // default until a chunk states one. Session ids run s1, s2 and so on, and Location points back
    // here with upload_id.
    if (req.method == "POST") {
        Session s;
        s.file.mimeType = QStringLiteral("application/octet-stream");
        const json meta = req.body.isEmpty() ? json::object() : json::parse(req.body.toStdString());
        if (meta.contains("name")) s.file.name = QString::fromStdString(meta["name"].get<std::string>());
        if (meta.contains("parents"))
            for (const auto& p : meta["parents"])
                s.file.parents << QString::fromStdString(p.get<std::string>());
        if (s.file.parents.isEmpty()) s.file.parents = {QStringLiteral("root")};
        const QByteArray length = req.header("X-Upload-Content-Length");
        if (!length.isEmpty()) s.total = length.toLongLong();
        const QString sid = QStringLiteral("s%1").arg(++uploadSessions);
        m_sessions.insert(sid, s);
        QUrl location = url(QStringLiteral("/upload/drive/v3/files"));
        location.setQuery(QStringLiteral("uploadType=resumable&upload_id=") + sid);
        return Reply{200, {{"Location", location.toEncoded()}}, {}};
    }
    const QString sid = queryParam(req, QStringLiteral("upload_id"));
    auto it = m_sessions.find(sid);
    // Every later call must be a PUT naming a live session; anything else gets 404.
    if (req.method != "PUT" || it == m_sessions.end())
        return driveError(404, QStringLiteral("notFound"), QStringLiteral("Upload session not found"));
    Session& s = *it;
    // Range reports the bytes stored so far, so 1000 bytes gives bytes=0-999. When nothing is
    // stored there is no Range header.
    auto progress = [&](int status) {
        Reply r{status, {}, {}};
        if (!s.received.isEmpty())
            r.headers.append({"Range", "bytes=0-" + QByteArray::number(s.received.size() - 1)});
        return r;
    };
    const QByteArray range = req.header("Content-Range");
    static const QRegularExpression chunk(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    static const QRegularExpression status(QStringLiteral("^bytes \\*/(\\d+|\\*)$"));
    if (status.match(QString::fromLatin1(range)).hasMatch()) return progress(308);
    const auto m = chunk.match(QString::fromLatin1(range));
    if (!m.hasMatch())
        return driveError(400, QStringLiteral("badContentRange"), QStringLiteral("Content-Range"));
    // Each well-formed chunk's size is recorded, even if it is rejected or stalled below.
    chunkSizes << req.body.size();
    const qint64 from = m.captured(1).toLongLong();
    // A total of * leaves the known total unchanged, so it can stay unknown until the last chunk.
    if (m.captured(3) != QStringLiteral("*")) s.total = m.captured(3).toLongLong();
    // A chunk must start exactly where the stored bytes end and have exactly the stated length.
    // After 1000 bytes, bytes 1000-1999/5000 needs a body of 1000 bytes.
    if (from != s.received.size() || m.captured(2).toLongLong() - from + 1 != req.body.size())
        return driveError(400, QStringLiteral("badContentRange"), QStringLiteral("range does not follow"));
    // A stall answers 308 without storing the chunk, so the client must send it again from the
    // reported Range.
    if (m_chunkStalls > 0) {
        --m_chunkStalls;
        return progress(308);
    }
    // A break stores only the first m_chunkKeep bytes and answers 503, so the client has to ask
    // for the status and resume from there.
    if (m_chunkBreaks > 0) {
        --m_chunkBreaks;
        s.received += req.body.left(m_chunkKeep);
        return driveError(503, QStringLiteral("backendError"), QStringLiteral("upload broke off"));
    }
    s.received += req.body;
    // The upload stays open with a 308 until the stored bytes reach a known total.
    if (s.total < 0 || s.received.size() < s.total) return progress(308);
    File f = s.file;
    f.content = s.received;
    f.modifiedMs = nowMs();
    // The session ends once the file exists, and the reply is shaped by the fields query of this
    // final PUT.
    m_sessions.erase(it);
    const QString id = addFile(f);
    QSet<QString> top, inner;
    parseFields(queryParam(req, QStringLiteral("fields")), &top, &inner);
    return jsonReply(200, fileJson(m_files[id], top));
}
