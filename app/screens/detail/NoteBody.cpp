#include "NoteBody.h"

#include <QRegularExpression>

namespace {
const QRegularExpression& checkboxPattern() {
    static const QRegularExpression re(QStringLiteral("^- \\[[ xX]\\] "));
    return re;
}
} // namespace

bool NoteBody::isCheckboxLine(const QString& line) {
    return checkboxPattern().match(line).hasMatch();
}

bool NoteBody::isTicked(const QString& line) {
    return line.startsWith(QLatin1String("- [x] ")) || line.startsWith(QLatin1String("- [X] "));
}

QString NoteBody::itemText(const QString& line) {
    return line.mid(6);
}

NoteBody::Kind NoteBody::bodyKind(const Entry& entry) {
    if (entry.content().isEmpty()) return Kind::none;
    if (entry.hasCheckboxes() && !entry.hasFormattedTranscript()) return Kind::checklist;
    return Kind::markdown;
}

QString NoteBody::markdownText(const Entry& entry) {
    return entry.hasFormattedTranscript() ? *entry.formattedTranscript() : entry.content();
}

QList<NoteBody::Block> NoteBody::checklistBlocks(const QString& content) {
    QList<Block> out;
    QString run;
    auto closeRun = [&] {
        const QString text = run.trimmed();
        if (!text.isEmpty()) out.append({false, text, -1});
        run.clear();
    };
    int counter = 0;
    for (const QString& line : content.split(QLatin1Char('\n'))) {
        if (isCheckboxLine(line)) {
            closeRun();
            out.append({true, line, counter++});
        } else {
            run += line + QLatin1Char('\n');
        }
    }
    closeRun();
    return out;
}
