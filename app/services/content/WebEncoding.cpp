#include "WebEncoding.h"

#include <QList>
#include <QStringDecoder>

#include <array>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace WebEncoding {

namespace {

bool isSpace(char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Case-insensitive for ASCII letters; `pattern` is lower case.
bool startsWithAt(const QByteArray& s, qsizetype at, const char* pattern) {
    for (qsizetype k = 0; pattern[k]; ++k)
        if (at + k >= s.size() || lower(s[at + k]) != pattern[k]) return false;
    return true;
}

bool oneOf(const QByteArray& label, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (label == n) return true;
    return false;
}

// The bytes 0x80 to 0x9F in windows-1252; the rest of the range is Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isValidUtf8(const QByteArray& bytes, bool truncated) {
    // Stateful decoding holds back an unfinished final sequence instead of reporting it, which is
    // what a body cut at the byte limit needs; a whole body must end cleanly.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           truncated ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

// The prescan's "get an attribute": reads one name and value at `pos`, lower-casing letters, and
// moves past them. False when the tag ends (or the bytes do) before another attribute.
struct Attribute {
    QByteArray name, value;
};
bool nextAttribute(const QByteArray& s, qsizetype& pos, Attribute& out) {
    const qsizetype n = s.size();
    while (pos < n && (isSpace(s[pos]) || s[pos] == '/'))
        ++pos;
    if (pos >= n || s[pos] == '>') return false;
    out = {};
    for (;;) {
        if (pos >= n) return false;
        const char c = s[pos];
        if (c == '=' && !out.name.isEmpty()) {
            ++pos;
            break;
        }
        if (isSpace(c)) {
            while (pos < n && isSpace(s[pos]))
                ++pos;
            if (pos >= n) return false;
            if (s[pos] != '=') return true;
            ++pos;
            break;
        }
        if (c == '/' || c == '>') return true;
        out.name += lower(c);
        ++pos;
    }
    while (pos < n && isSpace(s[pos]))
        ++pos;
    if (pos >= n) return false;
    if (s[pos] == '"' || s[pos] == '\'') {
        const char quote = s[pos++];
        for (; pos < n; ++pos) {
            if (s[pos] == quote) {
                ++pos;
                return true;
            }
            out.value += lower(s[pos]);
        }
        return false;
    }
    if (s[pos] == '>') return true;
    for (; pos < n; ++pos) {
        if (isSpace(s[pos]) || s[pos] == '>') return true;
        out.value += lower(s[pos]);
    }
    return false;
}

// The charset a meta element's content attribute names ("text/html; charset=utf-8").
std::optional<QByteArray> charsetInContent(const QByteArray& content) {
    qsizetype pos = 0;
    for (;;) {
        const qsizetype at = content.indexOf("charset", pos);
        if (at < 0) return std::nullopt;
        pos = at + 7;
        while (pos < content.size() && isSpace(content[pos]))
            ++pos;
        if (pos >= content.size() || content[pos] != '=') continue;
        ++pos;
        while (pos < content.size() && isSpace(content[pos]))
            ++pos;
        if (pos >= content.size()) return std::nullopt;
        const char c = content[pos];
        if (c == '"' || c == '\'') {
            const qsizetype close = content.indexOf(c, pos + 1);
            if (close < 0) return std::nullopt;
            return content.mid(pos + 1, close - pos - 1);
        }
        qsizetype end = pos;
        while (end < content.size() && !isSpace(content[end]) && content[end] != ';')
            ++end;
        return content.mid(pos, end - pos);
    }
}

} // namespace

std::optional<Encoding> forLabel(const QByteArray& raw) {
    QByteArray label = raw.trimmed().toLower();
    if (label.isEmpty()) return std::nullopt;
    if (oneOf(label,
              {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}))
        return Encoding{Encoding::Utf8, "UTF-8"};
    // Browsers read every one of these as windows-1252, plain ASCII and Latin-1 included.
    if (oneOf(label, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                      "us-ascii", "windows-1252", "x-cp1252"}))
        return Encoding{Encoding::Windows1252, "windows-1252"};
    if (oneOf(label,
              {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}))
        return Encoding{Encoding::Utf16LE, "UTF-16LE"};
    if (oneOf(label, {"unicodefffe", "utf-16be"})) return Encoding{Encoding::Utf16BE, "UTF-16BE"};
    if (label == "x-user-defined") return Encoding{Encoding::Windows1252, "windows-1252"};
    // Anything else only when the platform's converters know it (Shift_JIS, windows-1251 …).
    if (QStringDecoder(label.constData()).isValid()) return Encoding{Encoding::Other, label};
    return std::nullopt;
}

std::optional<QByteArray> prescanMetaCharset(const QByteArray& body) {
    const QByteArray s = body.left(1024);
    const qsizetype n = s.size();
    for (qsizetype pos = 0; pos < n; ++pos) {
        if (s[pos] != '<') continue;
        if (startsWithAt(s, pos, "<!--")) {
            const qsizetype end = s.indexOf("-->", pos + 2);
            if (end < 0) return std::nullopt;
            pos = end + 2;
            continue;
        }
        if (startsWithAt(s, pos, "<meta") && pos + 5 < n && (isSpace(s[pos + 5]) || s[pos + 5] == '/')) {
            pos += 5;
            bool gotPragma = false;
            std::optional<bool> needPragma;
            std::optional<QByteArray> charset;
            QList<QByteArray> seen;
            Attribute a;
            while (nextAttribute(s, pos, a)) {
                if (seen.contains(a.name)) continue;
                seen << a.name;
                if (a.name == "http-equiv") {
                    if (a.value == "content-type") gotPragma = true;
                } else if (a.name == "content") {
                    if (!charset)
                        if (auto cs = charsetInContent(a.value)) {
                            charset = cs;
                            needPragma = true;
                        }
                } else if (a.name == "charset") {
                    charset = a.value;
                    needPragma = false;
                }
            }
            if (pos >= n) return std::nullopt;
            if (!needPragma || (*needPragma && !gotPragma) || !charset) continue;
            const std::optional<Encoding> e = forLabel(*charset);
            if (!e) continue;
            // A page that says UTF-16 in its own bytes cannot be UTF-16.
            if (e->kind == Encoding::Utf16LE || e->kind == Encoding::Utf16BE) return QByteArray("utf-8");
            return *charset;
        }
        if ((pos + 1 < n && isLetter(s[pos + 1])) ||
            (pos + 2 < n && s[pos + 1] == '/' && isLetter(s[pos + 2]))) {
            while (pos < n && !isSpace(s[pos]) && s[pos] != '>')
                ++pos;
            Attribute skipped;
            while (nextAttribute(s, pos, skipped)) {
            }
            if (pos >= n) return std::nullopt;
            continue;
        }
        if (startsWithAt(s, pos, "<!") || startsWithAt(s, pos, "</") || startsWithAt(s, pos, "<?")) {
            const qsizetype end = s.indexOf('>', pos);
            if (end < 0) return std::nullopt;
            pos = end;
        }
    }
    return std::nullopt;
}

Choice choose(const QByteArray& body, const QByteArray& headerCharset, bool truncated) {
    if (body.startsWith("\xEF\xBB\xBF")) return {{Encoding::Utf8, "UTF-8", true}, 3};
    if (body.startsWith("\xFE\xFF")) return {{Encoding::Utf16BE, "UTF-16BE", true}, 2};
    if (body.startsWith("\xFF\xFE")) return {{Encoding::Utf16LE, "UTF-16LE", true}, 2};
    if (auto e = forLabel(headerCharset)) {
        e->declared = true;
        return {*e, 0};
    }
    if (const auto label = prescanMetaCharset(body))
        if (auto e = forLabel(*label)) {
            e->declared = true;
            return {*e, 0};
        }
    if (isValidUtf8(body, truncated)) return {{Encoding::Utf8, "UTF-8"}, 0};
    return {{Encoding::Windows1252, "windows-1252"}, 0};
}

QString decodeWindows1252(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* w = reinterpret_cast<char16_t*>(out.data());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *w++ = b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b);
    }
    return out;
}

QString decode(const QByteArray& body, const Choice& choice, bool truncated) {
    const QByteArray bytes = choice.skip ? body.mid(choice.skip) : body;
    const Encoding& e = choice.encoding;
    if (e.kind == Encoding::Windows1252) return decodeWindows1252(bytes);
    QStringDecoder decoder;
    const auto flags = truncated ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless;
    switch (e.kind) {
    case Encoding::Utf8:
        decoder = QStringDecoder(QStringDecoder::Utf8, flags);
        break;
    case Encoding::Utf16LE:
        decoder = QStringDecoder(QStringDecoder::Utf16LE, flags);
        break;
    case Encoding::Utf16BE:
        decoder = QStringDecoder(QStringDecoder::Utf16BE, flags);
        break;
    default:
        decoder = QStringDecoder(e.name.constData(), flags);
        break;
    }
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        if (e.declared) throw std::runtime_error("Invalid " + e.name.toStdString() + " in response body");
        return decodeWindows1252(bytes);
    }
    return text;
}

QString sniffMediaType(const QByteArray& body) {
    const QByteArray head = body.left(1445);
    qsizetype start = 0;
    while (start < head.size() && isSpace(head[start]))
        ++start;
    static const char* const htmlTags[] = {
        "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
        "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
    for (const char* tag : htmlTags) {
        if (!startsWithAt(head, start, tag)) continue;
        const qsizetype after = start + qsizetype(std::strlen(tag));
        if (after < head.size() && (head[after] == ' ' || head[after] == '>'))
            return QStringLiteral("text/html");
    }
    if (startsWithAt(head, start, "<?xml")) return QStringLiteral("text/xml");
    auto at = [&](const char* bytes, qsizetype length, qsizetype offset = 0) {
        return head.size() >= offset + length && head.mid(offset, length) == QByteArray(bytes, length);
    };
    if (at("%PDF-", 5)) return QStringLiteral("application/pdf");
    if (at("%!PS-Adobe-", 11)) return QStringLiteral("application/postscript");
    if (at("\xFE\xFF", 2) || at("\xFF\xFE", 2) || at("\xEF\xBB\xBF", 3)) return QStringLiteral("text/plain");
    if (at("GIF87a", 6) || at("GIF89a", 6)) return QStringLiteral("image/gif");
    if (at("RIFF", 4) && at("WEBPVP", 6, 8)) return QStringLiteral("image/webp");
    if (at("\x89PNG\r\n\x1A\n", 8)) return QStringLiteral("image/png");
    if (at("\xFF\xD8\xFF", 3)) return QStringLiteral("image/jpeg");
    if (at("BM", 2)) return QStringLiteral("image/bmp");
    if (at("\x00\x00\x01\x00", 4) || at("\x00\x00\x02\x00", 4)) return QStringLiteral("image/x-icon");
    if (at("RIFF", 4) && at("WAVE", 4, 8)) return QStringLiteral("audio/wave");
    if (at("OggS\x00", 5)) return QStringLiteral("application/ogg");
    if (at("ID3", 3)) return QStringLiteral("audio/mpeg");
    if (at("ftyp", 4, 4)) return QStringLiteral("video/mp4");
    if (at("\x1A\x45\xDF\xA3", 4)) return QStringLiteral("video/webm");
    if (at("\x1F\x8B\x08", 3)) return QStringLiteral("application/x-gzip");
    if (at("PK\x03\x04", 4)) return QStringLiteral("application/zip");
    if (at("Rar!\x1A\x07\x00", 7)) return QStringLiteral("application/x-rar-compressed");
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F))
            return QStringLiteral("application/octet-stream");
    }
    return QStringLiteral("text/plain");
}

} // namespace WebEncoding
