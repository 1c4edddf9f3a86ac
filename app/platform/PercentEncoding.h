#pragma once
// The one percent-encoding of the application's outgoing requests, for form bodies and query
// strings alike.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace PercentEncoding {
// "k=v&…" with every character but the unreserved ones percent-encoded: a "+" goes out as %2B and a
// blank as %20, so a peer that reads "+" as a blank (Drive's query, form decoders) reads them right.
QByteArray encodePairs(const QList<QPair<QString, QString>>& pairs);
// One path segment, every character but the unreserved ones percent-encoded.
QString encodeSegment(const QString& segment);
} // namespace PercentEncoding
