#include "WebBody.h"

#include "WebEncoding.h"
#include "platform/HttpClient.h"

#include <QStringDecoder>

#include <stdexcept>

namespace WebBody {

namespace {

QString charsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset") continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return QString::fromLatin1(value.trimmed()).toLower();
    }
    return {};
}

enum class Charset { Utf8, Latin1, Ascii };

Charset chooseCharset(const QByteArray& contentType) {
    static const QStringList utf8 = {QStringLiteral("utf-8"), QStringLiteral("utf8"),
                                     QStringLiteral("unicode-1-1-utf-8"), QStringLiteral("csutf8")};
    static const QStringList ascii = {QStringLiteral("us-ascii"),       QStringLiteral("ascii"),
                                      QStringLiteral("ansi_x3.4-1968"), QStringLiteral("iso646-us"),
                                      QStringLiteral("csascii"),        QStringLiteral("us")};
    const QString cs = charsetOf(contentType);
    if (cs.isEmpty())
        return mediaType(contentType) == QLatin1String("application/json") ? Charset::Utf8 : Charset::Latin1;
    if (utf8.contains(cs)) return Charset::Utf8;
    if (ascii.contains(cs)) return Charset::Ascii;
    return Charset::Latin1;
}

} // namespace

QString mediaType(const QByteArray& contentType) {
    const qsizetype semi = contentType.indexOf(';');
    return QString::fromLatin1((semi < 0 ? contentType : contentType.left(semi)).trimmed()).toLower();
}

bool isAcceptable(const QByteArray& contentType, Expect expect) {
    const QString type = mediaType(contentType);
    if (type.startsWith(QLatin1String("text/"))) return true;
    if (expect == Expect::Page) return type == QLatin1String("application/xhtml+xml");
    return type == QLatin1String("application/json") ||
           (type.startsWith(QLatin1String("application/")) && type.endsWith(QLatin1String("+json")));
}

QString decode(const QByteArray& body, const QByteArray& contentType, Expect expect, bool truncated) {
    if (expect == Expect::Page) {
        const WebEncoding::Choice choice =
            WebEncoding::choose(body, charsetOf(contentType).toLatin1(), truncated);
        return WebEncoding::decode(body, choice, truncated);
    }
    switch (chooseCharset(contentType)) {
    case Charset::Latin1:
        return QString::fromLatin1(body);
    case Charset::Ascii:
        for (char c : body)
            if (static_cast<unsigned char>(c) > 0x7F)
                throw std::runtime_error("Invalid ASCII in response body");
        return QString::fromLatin1(body);
    case Charset::Utf8: {
        // Stateful decoding holds back an unfinished final sequence instead of reporting it, which
        // is what a body cut at the byte limit needs; a whole body must end cleanly.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        if (truncated) decoder = QStringDecoder(QStringDecoder::Utf8);
        QString text = decoder.decode(body);
        if (decoder.hasError()) throw std::runtime_error("Invalid UTF-8 in response body");
        return text;
    }
    }
    return {};
}

QString readText(const HttpResponse& response, Expect expect) {
    QByteArray type = response.header("Content-Type");
    if (type.trimmed().isEmpty()) {
        // Browsers read an untyped answer by what its first bytes look like.
        const QString sniffed = WebEncoding::sniffMediaType(response.body);
        if (!isAcceptable(sniffed.toLatin1(), expect))
            throw std::runtime_error("Unsupported content type: none (the bytes look like " +
                                     sniffed.toStdString() + ")");
        return decode(response.body, QByteArray(), expect, response.truncated);
    }
    if (!isAcceptable(type, expect))
        throw std::runtime_error("Unsupported content type: " + type.toStdString());
    return decode(response.body, type, expect, response.truncated);
}

} // namespace WebBody
