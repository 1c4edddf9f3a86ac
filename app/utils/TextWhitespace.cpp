/*
 * Applies the shared white-space class to QStrings. trim() returns s as it is when nothing is cut,
 * and isBlank() is true for an empty string.
 */
#include "TextWhitespace.h"

namespace TextWhitespace {

QString trim(const QString& s) {
    const auto [begin, end] = trimmedBounds(QStringView(s).utf16(), size_t(s.size()));
    if (begin == 0 && end == size_t(s.size())) return s;
    return s.mid(qsizetype(begin), qsizetype(end - begin));
}

bool isBlank(const QString& s) {
    for (QChar c : s)
        if (!isSpace(c.unicode())) return false;
    return true;
}

} // namespace TextWhitespace
