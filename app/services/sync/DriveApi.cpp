#include "DriveApi.h"

#include "GoogleEndpoints.h"
#include "platform/PercentEncoding.h"
#include "utils/AtomicFile.h"

#include <QRandomGenerator>

namespace {
constexpr auto kRequestTimeout = std::chrono::seconds(120);

QString errorMessage(const HttpResponse& r) {
    if (!r.hasResponse()) return r.error;
    const auto j = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.contains("error")) {
        const auto& e = j["error"];
        if (e.is_object() && e.contains("message") && e["message"].is_string())
            return QString::fromStdString(e["message"].get<std::string>());
        if (e.is_string()) return QString::fromStdString(e.get<std::string>());
    }
    return QString::fromUtf8(r.body.left(300));
}

nlohmann::json parseBody(const QByteArray& body) {
    auto j = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (j.is_discarded()) throw DriveApiError(0, QStringLiteral("Drive answered with malformed JSON"));
    return j;
}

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
} // namespace

DriveApiError::DriveApiError(int status, const QString& message)
    : std::runtime_error(
          (status > 0 ? QStringLiteral("Drive request failed (%1): %2").arg(status).arg(message) : message)
              .toStdString())
    , _status(status) {}

DriveApi::DriveApi(std::shared_ptr<AuthenticatedClient> client)
    : _client(std::move(client)) {}

QCoro::Task<QByteArray> DriveApi::_call(QByteArray method, QString url, QList<QPair<QString, QString>> params,
                                        HttpHeaders headers, QByteArray body, qint64 maxBytes,
                                        std::function<bool(const QByteArray&)> sink) {
    HttpRequest request;
    request.method = method;
    request.url = QUrl(url);
    if (!params.isEmpty())
        request.url.setQuery(QString::fromLatin1(PercentEncoding::encodePairs(params)), QUrl::StrictMode);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = kRequestTimeout;
    request.maxBodyBytes = maxBytes;
    request.bodySink = std::move(sink);
    const HttpResponse response = co_await _client->send(std::move(request));
    if (response.truncated)
        throw DriveApiError(0, QStringLiteral("Drive's answer is larger than %1 bytes").arg(maxBytes));
    if (response.incomplete)
        throw DriveApiError(0, QStringLiteral("Drive's answer broke off before its end"));
    if (!response.isSuccess()) throw DriveApiError(response.status, errorMessage(response));
    co_return response.body;
}

QString DriveApi::_fileUrl(const QString& base, const QString& fileId) {
    return base + QStringLiteral("/files/") + PercentEncoding::encodeSegment(fileId);
}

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
    auto file = std::make_shared<AtomicFile::Stream>(path);
    // A named local: gcc 12 destroys a temporary argument of a coroutine call twice.
    std::function<bool(const QByteArray&)> sink = [file](const QByteArray& bytes) {
        return file->append(bytes);
    };
    co_await _call("GET", _fileUrl(GoogleEndpoints::driveApi(), fileId), params, {}, {}, maxBytes, sink);
    file->commit();
}

QCoro::Task<DriveFile> DriveApi::create(nlohmann::ordered_json metadata, std::optional<QByteArray> content,
                                        QString fields) {
    QList<QPair<QString, QString>> params;
    HttpHeaders headers;
    QByteArray body;
    QString url;
    if (content) {
        url = GoogleEndpoints::driveUpload() + QStringLiteral("/files");
        params.append({QStringLiteral("uploadType"), QStringLiteral("multipart")});
        QByteArray contentType;
        body = multipart(metadata, *content, &contentType);
        headers.append({QByteArrayLiteral("Content-Type"), contentType});
    } else {
        url = GoogleEndpoints::driveApi() + QStringLiteral("/files");
        body = QByteArray::fromStdString(metadata.dump());
        headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=UTF-8")});
    }
    if (!fields.isEmpty()) params.append({QStringLiteral("fields"), fields});
    const QByteArray answer = co_await _call("POST", url, params, headers, body);
    co_return DriveFile::fromJson(parseBody(answer));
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
        body = QByteArray::fromStdString(metadata.is_null() ? std::string("{}") : metadata.dump());
        headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=UTF-8")});
    }
    params.append({QStringLiteral("fields"), QStringLiteral("id, modifiedTime")});
    if (addParents) params.append({QStringLiteral("addParents"), *addParents});
    if (removeParents) params.append({QStringLiteral("removeParents"), *removeParents});
    const QByteArray answer = co_await _call("PATCH", url, params, headers, body);
    co_return DriveFile::fromJson(parseBody(answer));
}
