#pragma once
// Turning a fetched response body into text: which content types are read at all, and decoding by
// the character set the response names.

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

// Decodes by the named character set: UTF-8, Latin-1 or ASCII as named; Latin-1 when none or another
// set is named, except that JSON without a character set is UTF-8. Throws std::runtime_error when the
// bytes are not valid in the chosen set. A body cut at the byte limit may end inside a UTF-8
// sequence; that unfinished tail is dropped, not counted as invalid.
QString decode(const QByteArray& body, const QByteArray& contentType, bool truncated = false);

// Checks the type and decodes; throws std::runtime_error for a type that is not read.
QString readText(const HttpResponse& response, Expect expect);

} // namespace WebBody
