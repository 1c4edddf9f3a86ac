#include "EditorEdits.h"

#include <algorithm>

EditorEdits::Span EditorEdits::_span(const EditorText& field) {
    const int length = int(field.text.size());
    if (field.selectionUnset()) return {length, length};
    // A selection left over from a longer text must not cut past the end.
    const int a = std::min(field.selectionStart, length);
    const int b = std::min(field.selectionEnd, length);
    return {std::min(a, b), std::max(a, b)};
}

EditorEditResult EditorEdits::wrap(const EditorText& field, const QString& prefix, const QString& placeholder,
                                   const QString& suffix) {
    const Span s = _span(field);
    const QString inner = s.start == s.end ? placeholder : field.text.mid(s.start, s.end - s.start);
    const QString head = field.text.left(s.start) + prefix + inner;
    return {head + suffix + field.text.mid(s.end), int(head.size())};
}

EditorEditResult EditorEdits::linePrefix(const EditorText& field, const QString& prefix) {
    const int p = _span(field).start;
    const int lineStart = p == 0 ? 0 : int(field.text.lastIndexOf(QLatin1Char('\n'), p - 1)) + 1;
    return {field.text.left(lineStart) + prefix + field.text.mid(lineStart), p + int(prefix.size())};
}

EditorEditResult EditorEdits::_insertBefore(const EditorText& field, const QString& piece,
                                            const QString& separator) {
    const int p = _span(field).start;
    const QString before = field.text.left(p);
    const bool startsLine = before.isEmpty() || before.endsWith(QLatin1Char('\n'));
    const QString head = before + (startsLine ? QString() : separator) + piece;
    return {head + field.text.mid(p), int(head.size())};
}

EditorEditResult EditorEdits::divider(const EditorText& field) {
    return _insertBefore(field, QStringLiteral("---\n"), QStringLiteral("\n"));
}

EditorEditResult EditorEdits::insertAtCursor(const EditorText& field, const QString& result) {
    return _insertBefore(field, result, QStringLiteral("\n\n"));
}

EditorTextChange EditorEdits::changeBetween(const QString& before, const QString& after) {
    const int shorter = int(std::min(before.size(), after.size()));
    int head = 0;
    while (head < shorter && before[head] == after[head])
        ++head;
    int tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    // Never split a surrogate pair between the kept and the changed part.
    if (head > 0 && before[head - 1].isHighSurrogate()) --head;
    if (tail > 0 && before[before.size() - tail].isLowSurrogate()) --tail;
    return {head, int(before.size()) - head - tail, after.mid(head, after.size() - head - tail)};
}
