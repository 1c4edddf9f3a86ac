#pragma once
// How the assistant server names and shortens notes in its texts. Lengths count UTF-16 units, and a
// cut never leaves half of a surrogate pair behind.

#include <QDate>
#include <QString>

class McpNoteText {
public:
    static constexpr qsizetype kTitleUnits = 60;
    static constexpr qsizetype kListPreviewUnits = 120;
    static constexpr qsizetype kSearchPreviewUnits = 200;
    static constexpr qsizetype kResourceDescriptionUnits = 80;
    static constexpr qsizetype kCreatedEchoUnits = 100;

    // At most `units` UTF-16 units of `text`; one fewer when the last would be a lone high surrogate.
    static QString cut(const QString& text, qsizetype units);
    // The first line, without a heading's number signs; a fallback name for a note without one.
    static QString title(const QString& content, bool hasAudio, bool hasImages);
    // The content on one line (line feeds as blanks), cut to `units`.
    static QString preview(const QString& content, qsizetype units);
    // 2024-05-01
    static QString date(const QDate& date);
};
