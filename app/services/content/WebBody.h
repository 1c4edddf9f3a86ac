#pragma once
// Turning a fetched response body into text: which content types are read at all, and which
// character set the bytes are in.

#include <QByteArray>
#include <QString>

struct HttpResponse;

namespace WebBody {

// Pages are read up to this many bytes; the rest is never downloaded.
constexpr qint64 kMaxBodyBytes = 5 * 1024 * 1024;

enum class Expect { Page, Json };

// The media type of a Content-Type value, lower-cased, without parameters.
QString mediaType(const QByteArray& contentType);
// Pages: HTML, XHTML or any text type. JSON: a JSON type or any text type.
bool isAcceptable(const QByteArray& contentType, Expect expect);

// A page is decoded as browsers decode it (WebEncoding): byte-order mark, the character set the
// header names, a <meta> declaration, else UTF-8 when valid and windows-1252 when not. JSON is read by
// the named character set (UTF-8, Latin-1 or ASCII), UTF-8 when none is named for a JSON type and
// Latin-1 otherwise. Throws std::runtime_error when the bytes are not valid in a declared set. A body
// cut at the byte limit may end inside a UTF-8 sequence; that unfinished tail is dropped, not counted
// as invalid.
QString decode(const QByteArray& body, const QByteArray& contentType, Expect expect, bool truncated = false);

// Checks the type and decodes; throws std::runtime_error for a type that is not read. A response
// without a Content-Type is taken for what its bytes look like.
QString readText(const HttpResponse& response, Expect expect);

} // namespace WebBody
