#include "TextWhitespace.h"

namespace TextWhitespace {

QString trim(const QString& s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && isSpace(s[begin].unicode()))
        ++begin;
    while (end > begin && isSpace(s[end - 1].unicode()))
        --end;
    if (begin == 0 && end == s.size()) return s;
    return s.mid(begin, end - begin);
}

bool isBlank(const QString& s) {
    for (QChar c : s)
        if (!isSpace(c.unicode())) return false;
    return true;
}

} // namespace TextWhitespace
