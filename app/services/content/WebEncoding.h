#pragma once
// How a fetched page's bytes become text, the way browsers decide it: a byte-order mark first, then
// the character set of the Content-Type header, then a <meta> declaration among the first 1,024
// bytes, and for a page that declares nothing, UTF-8 when the bytes are valid UTF-8, else
// windows-1252. Also the media type of a body that came without a Content-Type, sniffed from its
// first bytes.

#include <QByteArray>
#include <QString>

#include <optional>

namespace WebEncoding {

// One of the encodings a page can be read in. `name` is what Qt's decoder is asked for; the three
// built-in ones are decoded without it.
struct Encoding {
    enum Kind { Utf8, Utf16LE, Utf16BE, Windows1252, Other } kind = Windows1252;
    QByteArray name;
    // Declared by a mark, the header or the page, as opposed to guessed.
    bool declared = false;
};

// The encoding a label names ("latin1", " UTF-8 ", "shift_jis"), or nothing for a label no decoder
// here knows.
std::optional<Encoding> forLabel(const QByteArray& label);

// The character set label a <meta> element among the first 1,024 bytes declares, as the HTML
// parser's prescan finds it.
std::optional<QByteArray> prescanMetaCharset(const QByteArray& head);

// The encoding of a page and how many bytes of byte-order mark to skip.
struct Choice {
    Encoding encoding;
    qsizetype skip = 0;
};
Choice choose(const QByteArray& body, const QByteArray& headerCharset, bool truncated);

// Decodes by `choice`. A declared encoding the bytes are not valid in throws std::runtime_error; a
// body cut at the byte limit may end inside a sequence, and that unfinished tail is dropped.
QString decode(const QByteArray& body, const Choice& choice, bool truncated);

QString decodeWindows1252(const QByteArray& bytes);

// The media type browsers take a body without a Content-Type for: "text/html", "text/xml",
// "text/plain", "application/pdf", "image/png" …, "application/octet-stream" for other binary data.
QString sniffMediaType(const QByteArray& body);

} // namespace WebEncoding
