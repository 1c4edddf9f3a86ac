/*
 * Turns the sync's Drive calls into HTTP requests sent through the shared AuthenticatedClient, and
 * turns the answers into DriveFile values or a DriveApiError. Plain calls go through _call, which
 * builds the URL and query, hands the request to _send for the retry loop on Drive's "try again
 * later" answers, and throws on cut-short, broken-off or failed answers. create keeps its own
 * retry loop, which looks for an earlier attempt by a per-call token before sending again.
 * createResumable drives a resumable upload session chunk by chunk and asks Drive how far it got
 * after each failure. Every wait between attempts goes through one process-wide waiter, which
 * tests can replace.
 */
#include "DriveApi.h"

#include "FileStamp.h"
#include "GoogleEndpoints.h"
#include "SyncLog.h"
#include "platform/Clock.h"
#include "platform/PercentEncoding.h"
#include "platform/Scheduler.h"
#include "utils/AtomicFile.h"

#include <QFile>

#include <QRandomGenerator>
#include <QUuid>

namespace {
// Set on every request built in this file, including each chunk and status query of a resumable
// upload.
constexpr auto kRequestTimeout = std::chrono::seconds(120);

// Prefers Drive's JSON error.message, then an error given as a plain string, then the first 300
// bytes of the body; with no answer at all, the transport's error text. For example
// {"error":{"message":"File not found"}} gives "File not found".
QString errorMessage(const HttpResponse& r) {
    if (!r.hasResponse()) return r.error;
    // Parsed without exceptions: a body that is not JSON comes back discarded and falls through to
    // the raw text.
    const auto j = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.contains("error")) {
        const auto& e = j["error"];
        if (e.is_object() && e.contains("message") && e["message"].is_string())
            return QString::fromStdString(e["message"].get<std::string>());
        if (e.is_string()) return QString::fromStdString(e.get<std::string>());
    }
    return QString::fromUtf8(r.body.left(300));
}

// Malformed JSON becomes a DriveApiError with status 0, so its message carries no "Drive request
// failed" prefix.
nlohmann::json parseBody(const QByteArray& body) {
    auto j = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (j.is_discarded()) throw DriveApiError(0, QStringLiteral("Drive answered with malformed JSON"));
    return j;
}

// The JSON metadata part comes first, then the raw content, between random boundaries; the
// matching Content-Type, with the same boundary, is written through contentType.
QByteArray multipart(const nlohmann::ordered_json& metadata, const QByteArray& content,
                     QByteArray* contentType) {
    const QByteArray boundary =
        "lorelight_" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    *contentType = "multipart/related; boundary=" + boundary;
    QByteArray body;
    body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    body += QByteArray::fromStdString(metadata.dump());
    body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}
// Drive's "try again later": rate limits (429, and 403 with a rate-limit reason) and an unavailable
// backend (503).
bool asksForRetry(const HttpResponse& r) {
    // No answer, or one that broke off, is not a retry request here; it goes back to the caller as
    // it is.
    if (!r.hasResponse() || r.incomplete) return false;
    if (r.status == 429 || r.status == 503) return true;
    // A 403 counts only when its body names one of the two rate-limit reasons; any other 403 is
    // returned as a failure.
    return r.status == 403 &&
           (r.body.contains("\"rateLimitExceeded\"") || r.body.contains("\"userRateLimitExceeded\""));
}

// Retry-After in seconds or as an HTTP date; nothing when absent or unreadable.
std::optional<std::chrono::milliseconds> retryAfter(const HttpResponse& r) {
    // A count of seconds is tried first: "7" gives 7000 ms and a negative count gives 0.
    const QByteArray v = r.header("Retry-After").trimmed();
    if (v.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 seconds = v.toLongLong(&ok);
    if (ok) return std::chrono::milliseconds(qMax<qint64>(0, seconds) * 1000);
    // Not a number: read as an RFC 2822 date, and the wait is the time left until it by the Clock,
    // 0 when it has passed.
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(v), Qt::RFC2822Date);
    if (!at.isValid()) return std::nullopt;
    return std::chrono::milliseconds(qMax<qint64>(0, at.toMSecsSinceEpoch() - Clock::instance().epochMs()));
}

// Drive's own wait wins when given; otherwise 1 s doubled per attempt, so attempt 0 waits 1000 ms
// and attempt 3 waits 8000 ms. Either way the cap holds, so a Retry-After of 120 waits 30 s.
std::chrono::milliseconds retryWait(const HttpResponse& r, int attempt) {
    const std::chrono::milliseconds cap = DriveApi::kMaxRetryWait;
    const auto named = retryAfter(r);
    const std::chrono::milliseconds wait = named ? *named : std::chrono::milliseconds(1000LL << attempt);
    return std::min(wait, cap);
}
} // namespace

// A status above 0 is an HTTP status and goes into the message; status 0 marks failures found on
// this side (malformed JSON, size limit, broken-off answer, file errors) and keeps the message as
// given.
DriveApiError::DriveApiError(int status, const QString& message)
    : std::runtime_error(
          (status > 0 ? QStringLiteral("Drive request failed (%1): %2").arg(status).arg(message) : message)
              .toStdString())
    , _status(status) {}

DriveApi::DriveApi(std::shared_ptr<AuthenticatedClient> client)
    : _client(std::move(client)) {}

namespace {
// A function-local static: one waiter for the whole process, shared by every DriveApi; empty until
// a test sets one.
DriveApi::Waiter& waiter() {
    static DriveApi::Waiter w;
    return w;
}
} // namespace

// Replaces the waiter for every instance; an empty function brings back the scheduler's sleep.
void DriveApi::setWaiterForTesting(Waiter w) {
    waiter() = std::move(w);
}

QCoro::Task<void> DriveApi::_wait(std::chrono::milliseconds d) {
    if (waiter()) {
        co_await waiter()(d);
        co_return;
    }
    co_await Scheduler::instance().sleep(d);
}

// Sends through _send and hands back only a complete successful body. The checks run in order, so
// an answer over maxBytes reports that limit before the broken-off and status checks are made.
QCoro::Task<QByteArray> DriveApi::_call(QByteArray method, QString url, QList<QPair<QString, QString>> params,
                                        HttpHeaders headers, QByteArray body, qint64 maxBytes,
                                        std::function<bool(const QByteArray&)> sink) {
    HttpRequest request;
    request.method = method;
    request.url = QUrl(url);
    // Without parameters the URL keeps its own query; with them the query becomes the fully
    // percent-encoded pairs.
    if (!params.isEmpty())
        request.url.setQuery(QString::fromLatin1(PercentEncoding::encodePairs(params)), QUrl::StrictMode);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = kRequestTimeout;
    request.maxBodyBytes = maxBytes;
    request.bodySink = std::move(sink);
    const HttpResponse response = co_await _send(std::move(request));
    if (response.truncated)
        throw DriveApiError(0, QStringLiteral("Drive's answer is larger than %1 bytes").arg(maxBytes));
    if (response.incomplete)
        throw DriveApiError(0, QStringLiteral("Drive's answer broke off before its end"));
    // Any failure still left after _send's retries throws with Drive's status and its message.
    if (!response.isSuccess()) throw DriveApiError(response.status, errorMessage(response));
    co_return response.body;
}

// Sends the same request up to kMaxRetries + 1 times (five with kMaxRetries 4): attempts 0 to 3
// may be followed by a wait, and whatever attempt 4 gets is returned. Failures are returned, not
// thrown.
QCoro::Task<HttpResponse> DriveApi::_send(HttpRequest request) {
    for (int attempt = 0;; ++attempt) {
        HttpResponse response = co_await _client->send(request);
        if (attempt >= kMaxRetries || !asksForRetry(response)) co_return response;
        const auto wait = retryWait(response, attempt);
        SyncLog::warning(QStringLiteral("Drive answered %1 to %2 %3 — trying again in %4 ms (%5 of %6)")
                             .arg(response.status)
                             .arg(QString::fromLatin1(request.method), request.url.path())
                             .arg(wait.count())
                             .arg(attempt + 1)
                             .arg(kMaxRetries));
        co_await _wait(wait);
    }
}

// The id is encoded as a single path segment.
QString DriveApi::_fileUrl(const QString& base, const QString& fileId) {
    return base + QStringLiteral("/files/") + PercentEncoding::encodeSegment(fileId);
}

// spaces=drive is added to every listing; pageSize, pageToken and orderBy go along only when set.
QCoro::Task<DriveApi::FileList> DriveApi::list(ListQuery query) {
    QList<QPair<QString, QString>> params;
    params.append({QStringLiteral("q"), query.q});
    params.append({QStringLiteral("fields"), query.fields});
    if (query.pageSize) params.append({QStringLiteral("pageSize"), QString::number(*query.pageSize)});
    if (query.pageToken) params.append({QStringLiteral("pageToken"), *query.pageToken});
    if (query.orderBy) params.append({QStringLiteral("orderBy"), *query.orderBy});
    params.append({QStringLiteral("spaces"), QStringLiteral("drive")});
    const QByteArray body =
        co_await _call("GET", GoogleEndpoints::driveApi() + QStringLiteral("/files"), params, {}, {});
    const auto j = parseBody(body);
    FileList out;
    // A missing or non-array "files" gives an empty list, and a missing nextPageToken marks the
    // last page.
    if (j.contains("files") && j["files"].is_array())
        for (const auto& f : j["files"])
            out.files.append(DriveFile::fromJson(f));
    if (j.contains("nextPageToken") && j["nextPageToken"].is_string())
        out.nextPageToken = QString::fromStdString(j["nextPageToken"].get<std::string>());
    co_return out;
}

QCoro::Task<DriveFile> DriveApi::get(QString fileId, QString fields) {
    QList<QPair<QString, QString>> params;
    params.append({QStringLiteral("fields"), fields});
    const QByteArray body =
        co_await _call("GET", _fileUrl(GoogleEndpoints::driveApi(), fileId), params, {}, {});
    co_return DriveFile::fromJson(parseBody(body));
}

// maxBytes reaches _call, so a file above it throws instead of coming back cut short.
QCoro::Task<QByteArray> DriveApi::download(QString fileId, qint64 maxBytes) {
    QList<QPair<QString, QString>> params;
    params.append({QStringLiteral("alt"), QStringLiteral("media")});
    QByteArray body =
        co_await _call("GET", _fileUrl(GoogleEndpoints::driveApi(), fileId), params, {}, {}, maxBytes);
    co_return body;
}

QCoro::Task<void> DriveApi::downloadTo(QString fileId, QString path, qint64 maxBytes) {
    QList<QPair<QString, QString>> params;
    params.append({QStringLiteral("alt"), QStringLiteral("media")});
    // Bytes go into the AtomicFile stream as they arrive; the lambda holds the shared_ptr, so the
    // stream stays alive for as long as the sink can be called.
    auto file = std::make_shared<AtomicFile::Stream>(path);
    // A named local: gcc 12 destroys a temporary argument of a coroutine call twice.
    std::function<bool(const QByteArray&)> sink = [file](const QByteArray& bytes) {
        return file->append(bytes);
    };
    co_await _call("GET", _fileUrl(GoogleEndpoints::driveApi(), fileId), params, {}, {}, maxBytes, sink);
    // Reached only when _call returned without throwing, so a failed or oversized download never
    // commits.
    file->commit();
}

QCoro::Task<DriveFile> DriveApi::create(nlohmann::ordered_json metadata, std::optional<QByteArray> content,
                                        QString fields) {
    // Drive may carry out a create and still answer that it failed: the create carries a token of
    // its own, and before it is sent again Drive is asked for a file with that token.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The token goes into the metadata before the body is built, so both the multipart and the
    // plain JSON body carry it.
    metadata["appProperties"][kCreateTokenKey.toStdString()] = token.toStdString();
    QList<QPair<QString, QString>> params;
    HttpRequest request;
    if (content) {
        request.url = QUrl(GoogleEndpoints::driveUpload() + QStringLiteral("/files"));
        params.append({QStringLiteral("uploadType"), QStringLiteral("multipart")});
        QByteArray contentType;
        request.body = multipart(metadata, *content, &contentType);
        request.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    } else {
        request.url = QUrl(GoogleEndpoints::driveApi() + QStringLiteral("/files"));
        request.body = QByteArray::fromStdString(metadata.dump());
        request.headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=UTF-8")});
    }
    if (!fields.isEmpty()) params.append({QStringLiteral("fields"), fields});
    request.method = "POST";
    // The query is set even when params is empty; fields comes after uploadType when both are
    // present.
    request.url.setQuery(QString::fromLatin1(PercentEncoding::encodePairs(params)), QUrl::StrictMode);
    request.timeout = kRequestTimeout;
    // Used only to name the file in the log.
    const QString name = metadata.contains("name") && metadata["name"].is_string()
                             ? QString::fromStdString(metadata["name"].get<std::string>())
                             : QString();
    // Its own loop instead of _send, because Drive is searched for the token between attempts.
    // Attempt numbering and waits match _send, and the last attempt's answer is returned or
    // thrown.
    for (int attempt = 0;; ++attempt) {
        const HttpResponse response = co_await _client->send(request);
        if (attempt >= kMaxRetries || !asksForRetry(response)) {
            // Cut short and broken off are both reported as broken off here.
            if (response.truncated || response.incomplete)
                throw DriveApiError(0, QStringLiteral("Drive's answer broke off before its end"));
            if (!response.isSuccess()) throw DriveApiError(response.status, errorMessage(response));
            co_return DriveFile::fromJson(parseBody(response.body));
        }
        const auto wait = retryWait(response, attempt);
        SyncLog::warning(
            QStringLiteral("Drive answered %1 to creating %2 — looking for it, then trying again "
                           "in %3 ms (%4 of %5)")
                .arg(response.status)
                .arg(SyncLog::shortName(name))
                .arg(wait.count())
                .arg(attempt + 1)
                .arg(kMaxRetries));
        co_await _wait(wait);
        ListQuery lookup;
        // Matches a file not in the trash whose appProperties hold this call's token; only the
        // first match is returned.
        lookup.q = QStringLiteral("appProperties has { key='%1' and value='%2' } and trashed = false")
                       .arg(kCreateTokenKey, token);
        // Wraps the caller's fields in files(...), or asks for id alone when none were given.
        lookup.fields = QStringLiteral("files(%1)").arg(fields.isEmpty() ? QStringLiteral("id") : fields);
        // list goes through _call and _send, so a failing lookup throws out of create.
        const FileList found = co_await list(lookup);
        if (!found.files.isEmpty()) {
            SyncLog::info(QStringLiteral("Drive made %1 after all — not creating it again")
                              .arg(SyncLog::shortName(name)));
            co_return found.files.first();
        }
    }
}

QCoro::Task<DriveFile> DriveApi::update(QString fileId, nlohmann::ordered_json metadata,
                                        std::optional<QByteArray> content, std::optional<QString> addParents,
                                        std::optional<QString> removeParents) {
    QList<QPair<QString, QString>> params;
    HttpHeaders headers;
    QByteArray body;
    QString url;
    if (content) {
        url = _fileUrl(GoogleEndpoints::driveUpload(), fileId);
        params.append({QStringLiteral("uploadType"), QStringLiteral("multipart")});
        QByteArray contentType;
        body = multipart(metadata, *content, &contentType);
        headers.append({QByteArrayLiteral("Content-Type"), contentType});
    } else {
        url = _fileUrl(GoogleEndpoints::driveApi(), fileId);
        // Null metadata would dump as "null"; "{}" is sent instead, so a move made only through
        // addParents or removeParents still has a JSON object as its body.
        body = QByteArray::fromStdString(metadata.is_null() ? std::string("{}") : metadata.dump());
        headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=UTF-8")});
    }
    // Asked for on every update, whatever the caller wants back.
    params.append({QStringLiteral("fields"), QStringLiteral("id, modifiedTime")});
    if (addParents) params.append({QStringLiteral("addParents"), *addParents});
    if (removeParents) params.append({QStringLiteral("removeParents"), *removeParents});
    const QByteArray answer = co_await _call("PATCH", url, params, headers, body);
    co_return DriveFile::fromJson(parseBody(answer));
}

// The metadata is the body, and the content's type and byte length are announced in X-Upload
// headers; Drive names the session address in its Location header.
QCoro::Task<QString> DriveApi::_openUploadSession(nlohmann::ordered_json metadata, qint64 size,
                                                  QString fields) {
    QList<QPair<QString, QString>> params;
    params.append({QStringLiteral("uploadType"), QStringLiteral("resumable")});
    if (!fields.isEmpty()) params.append({QStringLiteral("fields"), fields});
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(GoogleEndpoints::driveUpload() + QStringLiteral("/files"));
    request.url.setQuery(QString::fromLatin1(PercentEncoding::encodePairs(params)), QUrl::StrictMode);
    request.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=UTF-8")});
    request.headers.append(
        {QByteArrayLiteral("X-Upload-Content-Type"), QByteArrayLiteral("application/octet-stream")});
    request.headers.append({QByteArrayLiteral("X-Upload-Content-Length"), QByteArray::number(size)});
    request.body = QByteArray::fromStdString(metadata.dump());
    request.timeout = kRequestTimeout;
    const HttpResponse r = co_await _send(request);
    // _send's retries have already run; any failure left throws.
    if (!r.isSuccess()) throw DriveApiError(r.status, errorMessage(r));
    const QByteArray location = r.header("Location");
    const QUrl session = QUrl::fromEncoded(location);
    // The session address comes from Drive's answer: it must lead back to the upload service.
    if (!session.isValid() || session.host() != QUrl(GoogleEndpoints::driveUpload()).host())
        throw DriveApiError(0, QStringLiteral("Drive opened no usable upload session"));
    co_return session.toString(QUrl::FullyEncoded);
}

namespace {
// The byte after the last one Drive holds, from a 308 answer's "Range: bytes=0-<last>".
qint64 resumeOffset(const HttpResponse& r) {
    // "bytes=0-1048575" gives 1048576. No Range header, or one not starting at 0, gives 0, so the
    // upload sends again from the start.
    const QByteArray range = r.header("Range");
    const int dash = range.lastIndexOf('-');
    if (!range.startsWith("bytes=0-") || dash < 0) return 0;
    bool ok = false;
    const qint64 last = range.mid(dash + 1).toLongLong(&ok);
    return ok ? last + 1 : 0;
}
} // namespace

QCoro::Task<DriveFile> DriveApi::createResumable(nlohmann::ordered_json metadata, QString path,
                                                 QString fields, qint64 chunkBytes) {
    // The file stays open for the whole upload; each chunk is read after a seek to the current
    // offset.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw DriveApiError(0, file.errorString());
    // Chunks are read from the file as they go: the file must stay as it was from the first chunk to
    // the last, or Drive would get a mix of two versions.
    std::optional<FileStamp> stamp = FileStamp::of(path);
    qint64 size = file.size();
    // Opened for the size read at the start; when the file changes, size and session are both
    // renewed.
    QString session = co_await _openUploadSession(metadata, size, fields);
    qint64 offset = 0;
    // Counted across every kind of setback in this upload: with kMaxUploadSetbacks 5, the sixth
    // throws.
    int setbacks = 0;
    // Throws once the count passes the limit, else logs and returns; each caller decides whether
    // to wait as well.
    auto setback = [&](const QString& why) {
        if (++setbacks > kMaxUploadSetbacks)
            throw DriveApiError(
                0, QStringLiteral("Upload of %1 gave up: %2").arg(SyncLog::lastSegment(path), why));
        SyncLog::warning(QStringLiteral("Upload of %1 broke off at byte %2 — resuming (%3)")
                             .arg(SyncLog::lastSegment(path))
                             .arg(offset)
                             .arg(why));
    };
    // Waits 1 s doubled per setback so far: 1000 ms after the first, 4000 ms after the third,
    // never above kMaxRetryWait. Called after setback, so setbacks is at least 1 here.
    auto backOff = [&]() {
        return _wait(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000LL << (setbacks - 1)),
                                                         kMaxRetryWait));
    };
    auto put = [&](QByteArray range, QByteArray body) {
        HttpRequest r;
        r.method = "PUT";
        r.url = QUrl(session);
        r.headers.append({QByteArrayLiteral("Content-Range"), range});
        r.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")});
        r.body = std::move(body);
        r.timeout = kRequestTimeout;
        return r;
    };
    for (;;) {
        HttpResponse r;
        // Remembers where this round began, to tell whether a 308 moved the offset forward.
        const qint64 sentFrom = offset;
        if (offset < size || size == 0) {
            if (!file.seek(offset)) throw DriveApiError(0, file.errorString());
            QByteArray chunk = file.read(qMin(chunkBytes, size - offset));
            // A short read or a different stamp restarts from byte 0 with a new session; this
            // counts as a setback but does not wait.
            if (chunk.size() != qMin(chunkBytes, size - offset) || FileStamp::of(path) != stamp) {
                // Changed since the upload began: it begins again with the file as it is now.
                setback(QStringLiteral("the file changed while it went up — starting again"));
                file.close();
                file.setFileName(path);
                if (!file.open(QIODevice::ReadOnly)) throw DriveApiError(0, file.errorString());
                stamp = FileStamp::of(path);
                size = file.size();
                offset = 0;
                session = co_await _openUploadSession(metadata, size, fields);
                continue;
            }
            // For example offset 4194304, a 4 MiB chunk and size 10000000 give "bytes
            // 4194304-8388607/10000000".
            const QByteArray range = size == 0 ? QByteArray("bytes */0")
                                               : "bytes " + QByteArray::number(offset) + '-' +
                                                     QByteArray::number(offset + chunk.size() - 1) + '/' +
                                                     QByteArray::number(size);
            // Chunks are not retried blindly: after a failure Drive is asked how far it got.
            HttpRequest request = put(range, std::move(chunk));
            r = co_await _client->send(std::move(request));
        } else {
            // Reached when a 308 says Drive holds every byte; the status query lets Drive finish
            // or answer, and counting it as a setback bounds how often this can repeat.
            setback(QStringLiteral("Drive holds every byte but has not made the file"));
            HttpRequest request = put("bytes */" + QByteArray::number(size), {});
            r = co_await _client->send(std::move(request));
        }
        if (r.isSuccess()) co_return DriveFile::fromJson(parseBody(r.body));
        // A 308 keeps the session open; the next round sends from the byte after the last one
        // Drive holds.
        if (r.hasResponse() && !r.incomplete && r.status == 308) {
            offset = resumeOffset(r);
            // A chunk Drive took none of is a setback like a broken one: bounded, and waited for.
            if (offset <= sentFrom && offset < size) {
                setback(QStringLiteral("Drive took none of the chunk"));
                co_await backOff();
            }
            continue;
        }
        // The session is gone: a new one is opened and the whole file is sent again from byte 0.
        if (r.hasResponse() && (r.status == 404 || r.status == 410)) {
            setback(QStringLiteral("Drive forgot the upload session"));
            session = co_await _openUploadSession(metadata, size, fields);
            offset = 0;
            continue;
        }
        // Client errors other than 408 and 429 are final and throw; server errors, 408, 429,
        // broken-off answers and no answer at all fall through to a setback.
        if (r.hasResponse() && !r.incomplete && r.status >= 400 && r.status < 500 && r.status != 408 &&
            r.status != 429)
            throw DriveApiError(r.status, errorMessage(r));
        setback(r.hasResponse() ? QStringLiteral("Drive answered %1").arg(r.status) : r.error);
        co_await backOff();
        // Where did it get to? A 308 names the bytes Drive holds; success means the last chunk arrived.
        HttpRequest query = put("bytes */" + QByteArray::number(size), {});
        // If this query fails in any other way, offset and session stay as they were, and the next
        // round sends again from the same offset.
        const HttpResponse status = co_await _client->send(std::move(query));
        if (status.isSuccess()) co_return DriveFile::fromJson(parseBody(status.body));
        if (status.hasResponse() && status.status == 308) {
            offset = resumeOffset(status);
        } else if (status.hasResponse() && (status.status == 404 || status.status == 410)) {
            session = co_await _openUploadSession(metadata, size, fields);
            offset = 0;
        }
    }
}
