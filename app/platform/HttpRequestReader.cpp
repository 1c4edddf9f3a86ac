#include "HttpRequestReader.h"

#include <QUrl>

bool HttpServerRequest::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QByteArray HttpServerRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

namespace HttpRequestReader {

namespace {
std::optional<Refusal> readHeaderLines(const QList<QByteArray>& lines, HttpServerRequest& req) {
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return Refusal{400, "Malformed header"};
        req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return std::nullopt;
}

std::variant<Refusal, qint64> bodyLength(const HttpServerRequest& req, qint64 maxBodyBytes) {
    if (req.hasHeader("Transfer-Encoding")) return Refusal{411, "A Content-Length is required"};
    if (!req.hasHeader("Content-Length")) return qint64(0);
    bool ok = false;
    const qint64 length = req.header("Content-Length").toLongLong(&ok);
    if (!ok || length < 0) return Refusal{400, "Bad Content-Length"};
    // Refused from the header alone: the body is never read.
    if (length > maxBodyBytes) return Refusal{413, "Request body too large"};
    return length;
}
} // namespace

Result readHead(const QByteArray& buffer, qint64 maxBodyBytes) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > kMaxHeaderBytes) return Refusal{431, "Request header too large"};
        return std::monostate{};
    }
    if (headEnd > kMaxHeaderBytes) return Refusal{431, "Request header too large"};
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return Refusal{400, "Malformed request line"};
    Head head;
    HttpServerRequest& req = head.request;
    req.method = requestLine[0];
    req.target = requestLine[1];
    if (auto refusal = readHeaderLines(lines, req)) return *refusal;
    const auto length = bodyLength(req, maxBodyBytes);
    if (const auto* refusal = std::get_if<Refusal>(&length)) return *refusal;
    head.bodyLength = std::get<qint64>(length);
    head.headBytes = headEnd + 4;

    const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + req.target);
    req.path = url.path(QUrl::FullyDecoded);
    req.query = QUrlQuery(url);
    const QByteArray connection = req.header("Connection").toLower();
    head.closeAfterAnswer =
        connection.contains("close") || (requestLine[2] == "HTTP/1.0" && !connection.contains("keep-alive"));
    return head;
}

} // namespace HttpRequestReader
