#pragma once
// The one class of white-space characters of the app (note slugs, link and video content): the characters
// of the web's own `\s` (ASCII tab to carriage return, space, no-break space and the Unicode space
// separators, line and paragraph separators, and the byte-order mark). QRegularExpression's `\s`
// is ASCII-only and QString::trimmed() uses a different set, so neither is used here.

#include <QString>

#include <cstddef>

namespace TextWhitespace {

constexpr bool isSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Where the text of `s` starts and ends once the white space at both ends is left out.
struct Bounds {
    size_t begin;
    size_t end;
};
constexpr Bounds trimmedBounds(const char16_t* s, size_t size) {
    size_t begin = 0, end = size;
    while (begin < end && isSpace(s[begin]))
        ++begin;
    while (end > begin && isSpace(s[end - 1]))
        --end;
    return {begin, end};
}

// The same class written for a QRegularExpression character class (without the brackets).
inline const QString& regexClass() {
    static const QString cls = QStringLiteral("\\x{0009}-\\x{000D}\\x{0020}\\x{00A0}\\x{1680}\\x{2000}-\\x{"
                                              "200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
                                              "\\x{3000}\\x{FEFF}");
    return cls;
}

QString trim(const QString& s);
bool isBlank(const QString& s);

} // namespace TextWhitespace
