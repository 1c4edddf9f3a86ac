#include "NoteFileText.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace NoteFileText {
namespace {
bool isDroppedControl(char16_t c) {
    return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

const QRegularExpression& yamlCoreNonString() {
    // Plain scalars a YAML reader resolves to null, a boolean or a number (the 1.2 core schema, plus
    // the 1.1 boolean words other readers still apply).
    static const QRegularExpression re(
        QStringLiteral("^(?:~|null|Null|NULL|true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|"
                       "off|Off|OFF|y|Y|n|N"
                       "|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
                       "|[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
                       "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$"));
    return re;
}

bool needsQuotes(const QString& v) {
    static const QString firstChars = QStringLiteral("-?%@`!&[]{}#|>*: ,");
    static const QString anywhere = QStringLiteral("{}[],'\"\\\n\r");
    if (firstChars.contains(v.front())) return true;
    if (v.contains(QLatin1String(": ")) || v.contains(QLatin1String(" #"))) return true;
    for (const QChar c : v)
        if (anywhere.contains(c)) return true;
    if (v.trimmed() != v) return true;
    // A trailing ":" makes the value a one-key map, a tab before "#" or after ":" acts like a space,
    // and other control characters are not allowed in plain scalars.
    if (v.endsWith(u':') || v.contains(QLatin1String(":\t")) || v.contains(QLatin1String("\t#"))) return true;
    for (const QChar c : v)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x85 || c.unicode() == 0x2028 ||
            c.unicode() == 0x2029 || c.unicode() == 0xFEFF)
            return true;
    return yamlCoreNonString().match(v).hasMatch();
}

const QRegularExpression& markerOpen() {
    static const QRegularExpression re(QStringLiteral("<!--(\\x{200B}*) (/?)lorelight:"));
    return re;
}
const QRegularExpression& neutralisedMarkerOpen() {
    static const QRegularExpression re(QStringLiteral("<!--\\x{200B}(\\x{200B}*) (/?)lorelight:"));
    return re;
}
} // namespace

QString yamlEscape(const QString& value) {
    if (value.isEmpty()) return QStringLiteral("\"\"");
    QString out;
    out.reserve(value.size() + 2);
    out += u'"';
    for (const QChar qc : value) {
        const char16_t c = qc.unicode();
        if (isDroppedControl(c)) continue;
        switch (c) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += qc;
        }
    }
    out += u'"';
    return out;
}

QString yamlInlineValue(const QString& value) {
    if (value.isEmpty()) return QStringLiteral("\"\"");
    return needsQuotes(value) ? yamlEscape(value) : value;
}

QStringList sanitizeList(const QStringList& values) {
    QStringList out;
    out.reserve(values.size());
    for (const QString& v : values) {
        const QString t = v.trimmed();
        if (!t.isEmpty() && t.size() <= 999) out << t;
    }
    return out;
}

QString formatReal(double value) {
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // Shortest round-trip digits and their decimal exponent, laid out the way ECMAScript prints numbers.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    const size_t start = negative ? 1 : 0;
    const size_t ePos = sci.find('e');
    std::string digits;
    for (size_t i = start; i < ePos; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exp10 = std::atoi(sci.c_str() + ePos + 1);
    const int k = int(digits.size());
    const int n = exp10 + 1; // position of the decimal point after the first digit run
    std::string out = negative ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits + std::string(size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(size_t(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += "e";
        out += (n - 1 >= 0) ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromLatin1(out.c_str());
}

QString neutraliseMarkers(const QString& text) {
    if (!text.contains(QLatin1String("lorelight:"))) return text;
    QString out = text;
    out.replace(markerOpen(), QStringLiteral("<!--\\1\u200B \\2lorelight:"));
    return out;
}

QString restoreMarkers(const QString& text) {
    if (!text.contains(QLatin1String("lorelight:"))) return text;
    QString out = text;
    out.replace(neutralisedMarkerOpen(), QStringLiteral("<!--\\1 \\2lorelight:"));
    return out;
}
} // namespace NoteFileText
