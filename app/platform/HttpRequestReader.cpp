#include "HttpRequestReader.h"

#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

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
    // Readers disagree on which of several Host lines counts, so a check of one of them says nothing
    // of the name another would act on.
    if (std::count_if(req.headers.cbegin(), req.headers.cend(),
                      [](const auto& h) { return h.first.compare("Host", Qt::CaseInsensitive) == 0; }) > 1)
        return Refusal{400, "More than one Host header"};
    if (req.hasHeader("Transfer-Encoding")) {
        // Only chunks are decoded; any other coding leaves no way to know where the body ends.
        if (req.header("Transfer-Encoding").trimmed().compare("chunked", Qt::CaseInsensitive) != 0)
            return Refusal{411, "A Content-Length is required"};
        head.chunked = true;
    } else {
        const auto length = bodyLength(req, maxBodyBytes);
        if (const auto* refusal = std::get_if<Refusal>(&length)) return *refusal;
        head.bodyLength = std::get<qint64>(length);
    }
    head.headBytes = headEnd + 4;

    const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + req.target);
    req.path = url.path(QUrl::FullyDecoded);
    req.query = QUrlQuery(url);
    const QByteArray connection = req.header("Connection").toLower();
    head.closeAfterAnswer =
        connection.contains("close") || (requestLine[2] == "HTTP/1.0" && !connection.contains("keep-alive"));
    // A length beside the chunks is not believed, and a client that sent both may frame the next
    // request its own way: the connection ends with this answer.
    if (head.chunked && req.hasHeader("Content-Length")) head.closeAfterAnswer = true;
    return head;
}

namespace {
// One line from the front of `buffer` without its line end (CRLF, or a bare LF as lenient readers
// take it); nothing while it is incomplete.
std::optional<QByteArray> takeLine(QByteArray& buffer) {
    const qsizetype feed = buffer.indexOf('\n');
    if (feed < 0) return std::nullopt;
    QByteArray line = buffer.left(feed);
    buffer.remove(0, feed + 1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

std::optional<qint64> chunkSize(QByteArray line) {
    const qsizetype extension = line.indexOf(';');
    if (extension >= 0) line.truncate(extension);
    line = line.trimmed();
    if (line.isEmpty() || line.size() > 15) return std::nullopt;
    qint64 size = 0;
    for (const char c : std::as_const(line)) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        size = size * 16 + digit;
    }
    return size;
}
} // namespace

std::variant<ChunkedBody::Progress, Refusal> ChunkedBody::feed(QByteArray& buffer, qint64 maxBodyBytes) {
    const Refusal malformed{400, "Malformed chunked body"};
    while (true) {
        switch (m_state) {
        case State::Size: {
            const auto line = takeLine(buffer);
            if (!line) {
                if (buffer.size() > kMaxLineBytes) return malformed;
                return Progress::NeedMore;
            }
            const auto size = chunkSize(*line);
            if (!size) return malformed;
            if (*size == 0) {
                m_state = State::Trailer;
                break;
            }
            // Refused from the size alone: the chunk is never read.
            if (body.size() + *size > maxBodyBytes) return Refusal{413, "Request body too large"};
            m_remaining = *size;
            m_state = State::Data;
            break;
        }
        case State::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, buffer.size()));
            body.append(buffer.constData(), take);
            buffer.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0) return Progress::NeedMore;
            m_state = State::DataEnd;
            break;
        }
        case State::DataEnd:
            if (buffer.startsWith("\r\n"))
                buffer.remove(0, 2);
            else if (buffer.startsWith('\n'))
                buffer.remove(0, 1);
            else if (buffer.isEmpty() || buffer == "\r")
                return Progress::NeedMore;
            else
                return malformed;
            m_state = State::Size;
            break;
        case State::Trailer: {
            // Trailer fields are read past and dropped, within the bound of a head.
            const qsizetype before = buffer.size();
            const auto line = takeLine(buffer);
            if (!line) {
                if (m_trailerBytes + buffer.size() > kMaxHeaderBytes)
                    return Refusal{431, "Request header too large"};
                return Progress::NeedMore;
            }
            if (line->isEmpty()) return Progress::Done;
            m_trailerBytes += before - buffer.size();
            if (m_trailerBytes > kMaxHeaderBytes) return Refusal{431, "Request header too large"};
            break;
        }
        }
    }
}

} // namespace HttpRequestReader
