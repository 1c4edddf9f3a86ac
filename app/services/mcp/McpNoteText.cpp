#include "McpNoteText.h"

QString McpNoteText::cut(const QString& text, qsizetype units) {
    if (units <= 0) return {};
    if (text.size() <= units) return text;
    qsizetype end = units;
    if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) --end;
    return text.left(end);
}

QString McpNoteText::title(const QString& content, bool hasAudio, bool hasImages) {
    if (!content.isEmpty()) {
        const qsizetype feed = content.indexOf(QLatin1Char('\n'));
        const QString line = (feed < 0 ? content : content.left(feed)).trimmed();
        if (line.startsWith(QLatin1Char('#'))) {
            qsizetype i = 0;
            while (i < line.size() && line.at(i) == QLatin1Char('#'))
                ++i;
            while (i < line.size() && line.at(i).isSpace())
                ++i;
            return line.mid(i);
        }
        if (!line.isEmpty()) return cut(line, kTitleUnits);
    }
    if (hasAudio) return QStringLiteral("Voice Note");
    if (hasImages) return QStringLiteral("Image Note");
    return QStringLiteral("Untitled");
}

QString McpNoteText::preview(const QString& content, qsizetype units) {
    QString flat = content;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return cut(flat, units);
}

QString McpNoteText::date(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}
