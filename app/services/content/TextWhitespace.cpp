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

QString collapse(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool inRun = false;
    for (QChar c : s) {
        if (isSpace(c.unicode())) {
            if (!inRun) out += QLatin1Char(' ');
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

} // namespace TextWhitespace
