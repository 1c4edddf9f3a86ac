#pragma once
// NoteFileText: the small pieces of the note file text shared by the writer and the reader —
// header value quoting, real-number text, the marked-block markers and their neutralising.

#include <QString>
#include <QStringList>

namespace NoteFileText {
inline const QString kTranscriptionStart = QStringLiteral("<!-- lorelight:transcription -->");
inline const QString kTranscriptionEnd = QStringLiteral("<!-- /lorelight:transcription -->");
inline const QString kFormattedStart = QStringLiteral("<!-- lorelight:formatted_transcript -->");
inline const QString kFormattedEnd = QStringLiteral("<!-- /lorelight:formatted_transcript -->");
inline const QString kFetchedStart = QStringLiteral("<!-- lorelight:fetched-start -->");
inline const QString kFetchedEnd = QStringLiteral("<!-- lorelight:fetched-end -->");
inline const QString kLinkSeparator = QStringLiteral("<!-- lorelight:link-separator -->");

// A double-quoted YAML scalar on one line (control characters other than tab, line feed and
// carriage return are dropped).
QString yamlEscape(const QString& value);
// The value as a plain scalar when YAML reads that back as the same text, otherwise yamlEscape.
QString yamlInlineValue(const QString& value);
// Trimmed values of 1 to 999 characters, in order.
QStringList sanitizeList(const QStringList& values);
// Shortest text that reads back as the same double, ".0" on whole numbers, exponent form below
// 1e-6 and from 1e21 on. Only for finite values.
QString formatReal(double value);

// Marker texts inside the body, a transcript or fetched content would end or split their block.
// Every "<!--" that opens a marker-like comment ("<!-- lorelight:" or "<!-- /lorelight:") gets one
// more zero-width space after it on writing and loses one on reading, so any text round-trips and
// no written text ever holds a marker of its own.
QString neutraliseMarkers(const QString& text);
QString restoreMarkers(const QString& text);
} // namespace NoteFileText
