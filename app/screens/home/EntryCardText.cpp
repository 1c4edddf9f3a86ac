#include "EntryCardText.h"

#include "services/pipeline/EntryProvider.h"
#include "utils/TextWhitespace.h"

#include <QRegularExpression>

EntryCardPending EntryCardPending::of(const QString& entryId) {
    const EntryProvider& p = EntryProvider::instance();
    return {.transcription = p.isTranscriptionPending(entryId),
            .ocrOrLabels = p.isOCRPending(entryId) || p.isImageLabelingPending(entryId),
            .linkContent = p.isLinkContentPending(entryId),
            .tags = p.isTagGenerationPending(entryId)};
}

namespace EntryCardText {

namespace {

// A rule runs only on text that holds what it needs: most lines hold no Markdown at all, and a
// card works out several previews.
struct Rule {
    QRegularExpression pattern;
    QString replacement;
    QString needsOneOf; // characters; the pattern cannot match without one of them
    QString needsText;  // or a piece of text it cannot match without

    bool mayMatch(const QString& text) const {
        if (!needsText.isEmpty()) return text.contains(needsText);
        for (QChar c : needsOneOf)
            if (text.contains(c)) return true;
        return false;
    }
};

// Markdown may hold any Unicode white space, so `\s` is the app's white-space class, not
// QRegularExpression's ASCII one; digits stay ASCII.
QRegularExpression perLine(QString pattern) {
    pattern.replace(QLatin1String("\\s"), QLatin1Char('[') + TextWhitespace::regexClass() + QLatin1Char(']'));
    return QRegularExpression(pattern, QRegularExpression::MultilineOption);
}
QRegularExpression anywhere(const QString& pattern) {
    return QRegularExpression(pattern);
}

const QList<Rule>& rules() {
    static const QList<Rule> list = {
        {perLine(QStringLiteral("^#{1,6}\\s+")), {}, QStringLiteral("#")},
        {anywhere(QStringLiteral("\\*{1,2}([^*]+)\\*{1,2}")), QStringLiteral("\\1"), QStringLiteral("*")},
        {anywhere(QStringLiteral("_{1,2}([^_]+)_{1,2}")), QStringLiteral("\\1"), QStringLiteral("_")},
        {anywhere(QStringLiteral("\\[([^\\]]+)\\]\\([^)]+\\)")),
         QStringLiteral("\\1"),
         {},
         QStringLiteral("](")},
        {anywhere(QStringLiteral("`([^`]+)`")), QStringLiteral("\\1"), QStringLiteral("`")},
        {perLine(QStringLiteral("^[-*_]{3,}\\s*$")), {}, QStringLiteral("-*_")},
        {perLine(QStringLiteral("^>\\s*")), {}, QStringLiteral(">")},
        {perLine(QStringLiteral("^[-*+]\\s+")), {}, QStringLiteral("-*+")},
        {perLine(QStringLiteral("^[0-9]+\\.\\s+")), {}, QStringLiteral(".")},
        {anywhere(QStringLiteral("\\n{2,}")), QStringLiteral(" "), {}, QStringLiteral("\n\n")},
    };
    return list;
}

constexpr qsizetype kBoxLength = 6; // "- [ ] "

QStringList linesOf(const QString& content) {
    return content.split(QLatin1Char('\n'));
}

QString previewOfLinesAfterFirst(const QStringList& lines) {
    return plainPreview(lines.mid(1).join(QLatin1Char('\n')));
}

} // namespace

QString plainPreview(const QString& text) {
    QString out = text;
    for (const Rule& rule : rules())
        if (rule.mayMatch(out)) out.replace(rule.pattern, rule.replacement);
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return TextWhitespace::trim(out);
}

bool isVoice(const Entry& entry) {
    return entry.hasAudio() || entry.tags().contains(QLatin1String("voice"));
}

bool hasPicture(const Entry& entry) {
    const QStringList paths = entry.imagePaths();
    return !paths.isEmpty() && !paths.first().contains(QLatin1String("reindexing_placeholder"));
}

bool isChecklist(const Entry& entry) {
    return entry.hasCheckboxes();
}

bool isChecklistLine(const QString& line, bool* ticked) {
    const bool open = line.startsWith(QLatin1String("- [ ] "));
    const bool done = line.startsWith(QLatin1String("- [x] ")) || line.startsWith(QLatin1String("- [X] "));
    if (ticked) *ticked = done;
    return open || done;
}

QString contentTitle(const QString& content) {
    for (const QString& line : linesOf(content)) {
        const QString preview = plainPreview(line);
        if (preview.isEmpty()) continue;
        return isChecklistLine(line) ? plainPreview(line.mid(kBoxLength)) : preview;
    }
    return {};
}

QString title(const Entry& entry) {
    const QString t = contentTitle(entry.content());
    if (!t.isEmpty()) return t;
    if (isVoice(entry)) return QStringLiteral("Voice Note");
    if (!hasPicture(entry)) return QStringLiteral("Untitled");
    return {};
}

QString spokenName(const QString& title, const QString& date, bool voice, bool pinned) {
    const QString voiceNote = QStringLiteral("Voice Note");
    QStringList parts{title.isEmpty() ? QStringLiteral("Picture note") : title};
    if (voice && title != voiceNote) parts.append(voiceNote.toLower());
    if (!date.isEmpty()) parts.append(date);
    if (pinned) parts.append(QStringLiteral("pinned"));
    return parts.join(QStringLiteral(", "));
}

Body body(const Entry& entry) {
    const QString& content = entry.content();
    const QStringList lines = linesOf(content);
    Body b;
    if (isVoice(entry)) {
        b.kind = Body::Kind::voice;
        if (content.isEmpty())
            b.preview = QStringLiteral("Voice Note");
        else if (lines.size() > 1)
            b.preview = previewOfLinesAfterFirst(lines);
        else
            b.preview = content;
        return b;
    }
    if (isChecklist(entry)) {
        b.kind = Body::Kind::checklist;
        b.progress = entry.checklistProgress();
        for (const QString& line : lines) {
            bool ticked = false;
            if (!isChecklistLine(line, &ticked)) continue;
            b.items.append({line.mid(kBoxLength), ticked});
            if (b.items.size() == 2) break;
        }
        return b;
    }
    if (!hasPicture(entry) && lines.size() > 1) {
        b.kind = Body::Kind::text;
        b.preview = previewOfLinesAfterFirst(lines);
    }
    return b;
}

QString processingLabel(const EntryCardPending& pending) {
    if (pending.transcription) return QStringLiteral("Transcribing\u2026");
    if (pending.ocrOrLabels) return QStringLiteral("Analyzing\u2026");
    if (pending.linkContent) return QStringLiteral("Fetching\u2026");
    if (pending.tags) return QStringLiteral("Categorizing\u2026");
    return {};
}

} // namespace EntryCardText
