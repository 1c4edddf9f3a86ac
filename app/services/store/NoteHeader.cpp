#include "NoteHeader.h"

#include <QStringList>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <stdexcept>

const HeaderValue& HeaderValue::operator[](QLatin1String key) const {
    static const HeaderValue undefined;
    if (type != Type::Map) return undefined;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return values[i];
    return undefined;
}

namespace {
HeaderValue fromNode(const YAML::Node& n) {
    HeaderValue v;
    switch (n.Type()) {
    case YAML::NodeType::Undefined:
        break;
    case YAML::NodeType::Null:
        v.type = HeaderValue::Type::Null;
        break;
    case YAML::NodeType::Scalar:
        v.type = HeaderValue::Type::Scalar;
        v.text = QString::fromStdString(n.Scalar());
        v.tag = n.Tag();
        break;
    case YAML::NodeType::Sequence:
        v.type = HeaderValue::Type::Seq;
        for (const YAML::Node& item : n)
            v.values.push_back(fromNode(item));
        break;
    case YAML::NodeType::Map:
        v.type = HeaderValue::Type::Map;
        for (const auto& kv : n) {
            // Only scalar keys can be looked up; others keep their place under an empty name.
            v.keys.push_back(kv.first.IsScalar() ? QString::fromStdString(kv.first.Scalar()) : QString());
            v.keyLines.push_back(kv.first.Mark().line);
            v.values.push_back(fromNode(kv.second));
        }
        break;
    }
    return v;
}

bool isNullWord(QStringView s) {
    return s == u"~" || s == u"null" || s == u"Null" || s == u"NULL";
}

// The fast reader: a line-based recursive descent over the writer's subset. Every construct it
// does not know makes it give up, never guess.
class FastReader {
public:
    explicit FastReader(QStringView text) {
        qsizetype start = 0;
        while (start <= text.size()) {
            qsizetype end = text.indexOf(u'\n', start);
            if (end < 0) end = text.size();
            m_lines.push_back(text.mid(start, end - start));
            start = end + 1;
        }
    }

    std::optional<HeaderValue> parse() {
        skipBlank();
        if (m_pos >= m_lines.size()) {
            HeaderValue v;
            v.type = HeaderValue::Type::Null;
            return v;
        }
        if (indentOf(m_lines[m_pos]) != 0) return std::nullopt;
        auto v = block(0);
        if (!v || !m_ok) return std::nullopt;
        skipBlank();
        if (m_pos < m_lines.size()) return std::nullopt;
        return v;
    }

private:
    static qsizetype indentOf(QStringView line) {
        qsizetype i = 0;
        while (i < line.size() && line[i] == u' ')
            ++i;
        return i;
    }
    static bool isBlank(QStringView line) { return indentOf(line) == line.size(); }
    void skipBlank() {
        while (m_pos < m_lines.size() && isBlank(m_lines[m_pos]))
            ++m_pos;
    }
    qsizetype nextContentIndent() const {
        for (size_t i = m_pos; i < m_lines.size(); ++i)
            if (!isBlank(m_lines[i])) return indentOf(m_lines[i]);
        return -1;
    }

    // A map or a list whose lines start at exactly `indent` spaces.
    std::optional<HeaderValue> block(qsizetype indent) {
        skipBlank();
        if (m_pos >= m_lines.size()) return std::nullopt;
        const QStringView first = m_lines[m_pos].mid(indent);
        if (first.startsWith(u"- ") || first == u"-") return list(indent);
        return map(indent, std::nullopt);
    }

    std::optional<HeaderValue> list(qsizetype indent) {
        HeaderValue v;
        v.type = HeaderValue::Type::Seq;
        while (m_ok) {
            skipBlank();
            if (m_pos >= m_lines.size()) break;
            const QStringView line = m_lines[m_pos];
            const qsizetype in = indentOf(line);
            if (in < indent) break;
            if (in > indent || !line.mid(indent).startsWith(u"- ")) return std::nullopt;
            const QStringView rest = line.mid(indent + 2);
            if (rest.isEmpty() || rest[0] == u' ') return std::nullopt;
            if (const qsizetype colon = keyLength(rest); colon > 0) {
                // "- key: value": a map whose further keys line up after the dash.
                auto item = map(indent + 2, rest);
                if (!item) return std::nullopt;
                v.values.push_back(std::move(*item));
            } else {
                ++m_pos;
                auto item = scalar(rest);
                if (!item) return std::nullopt;
                v.values.push_back(std::move(*item));
            }
        }
        if (!m_ok) return std::nullopt;
        return v;
    }

    // Length of a simple key when `s` is "key:" or "key: …", else 0.
    static qsizetype keyLength(QStringView s) {
        qsizetype i = 0;
        while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == u'_') && s[i].unicode() < 128)
            ++i;
        if (i == 0 || i >= s.size() || s[i] != u':') return 0;
        if (i + 1 < s.size() && s[i + 1] != u' ') return 0;
        return i;
    }

    // Map entries at `indent`; `firstInline` is the first entry when it follows a list dash.
    std::optional<HeaderValue> map(qsizetype indent, std::optional<QStringView> firstInline) {
        HeaderValue v;
        v.type = HeaderValue::Type::Map;
        bool useInline = firstInline.has_value();
        while (m_ok) {
            QStringView entry;
            if (useInline) {
                entry = *firstInline;
                useInline = false;
            } else {
                skipBlank();
                if (m_pos >= m_lines.size()) break;
                const QStringView line = m_lines[m_pos];
                const qsizetype in = indentOf(line);
                if (in < indent) break;
                if (in > indent) return std::nullopt;
                entry = line.mid(indent);
                if (entry.startsWith(u"- ") || entry == u"-") return std::nullopt;
            }
            const qsizetype k = keyLength(entry);
            if (k == 0) return std::nullopt;
            v.keys.push_back(entry.left(k).toString());
            v.keyLines.push_back(int(m_pos));
            QStringView value = entry.mid(k + 1);
            ++m_pos;
            if (value.isEmpty()) {
                // "key:" then a nested block, or nothing (null).
                if (const qsizetype childIndent = nextContentIndent(); childIndent > indent) {
                    auto child = block(childIndent);
                    if (!child) return std::nullopt;
                    v.values.push_back(std::move(*child));
                } else {
                    HeaderValue null;
                    null.type = HeaderValue::Type::Null;
                    v.values.push_back(std::move(null));
                }
                continue;
            }
            value = value.mid(1); // the space after ':'
            if (value == u"|-" || value == u"|") {
                auto lit = literal(indent, value == u"|-");
                if (!lit) return std::nullopt;
                v.values.push_back(std::move(*lit));
                continue;
            }
            auto s = scalar(value);
            if (!s) return std::nullopt;
            v.values.push_back(std::move(*s));
            // A more indented line after a one-line value would continue it: not in this subset.
            if (nextContentIndent() > indent) return std::nullopt;
        }
        if (!m_ok) return std::nullopt;
        return v;
    }

    std::optional<HeaderValue> literal(qsizetype keyIndent, bool strip) {
        std::vector<QStringView> raw;
        qsizetype n = -1; // the block's indentation, fixed by its first content line
        while (m_pos < m_lines.size()) {
            const QStringView line = m_lines[m_pos];
            const qsizetype in = indentOf(line);
            if (!isBlank(line)) {
                if (n < 0) {
                    if (in <= keyIndent) break;
                    n = in;
                }
                if (in < n) break;
            }
            raw.push_back(line);
            ++m_pos;
        }
        if (n < 0) return std::nullopt; // an empty block: left to the general parser
        QStringList lines;
        bool seenContent = false;
        for (const QStringView l : raw) {
            // Blank lines before the first content line may not be deeper than it.
            if (!seenContent && isBlank(l) && l.size() > n) return std::nullopt;
            seenContent = seenContent || !isBlank(l);
            lines << (l.size() >= n ? l.mid(n).toString() : QString());
        }
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // Trailing lines of spaces only are where the chomping rules get subtle.
        if (lines.last().trimmed().isEmpty()) return std::nullopt;
        for (const QString& l : lines)
            for (const QChar c : l)
                if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F || c.unicode() == 0x85 ||
                    c.unicode() == 0x2028 || c.unicode() == 0x2029 || c.unicode() == 0xFEFF)
                    return std::nullopt;
        HeaderValue v;
        v.type = HeaderValue::Type::Scalar;
        v.tag = "!";
        v.text = lines.join(u'\n');
        if (!strip) v.text += u'\n';
        return v;
    }

    static std::optional<HeaderValue> scalar(QStringView s) {
        HeaderValue v;
        v.type = HeaderValue::Type::Scalar;
        if (s.startsWith(u'"')) {
            QString out;
            out.reserve(s.size());
            qsizetype i = 1;
            for (; i < s.size(); ++i) {
                const QChar c = s[i];
                if (c == u'"') break;
                if (c == u'\\') {
                    if (++i >= s.size()) return std::nullopt;
                    switch (s[i].unicode()) {
                    case u'\\':
                        out += u'\\';
                        break;
                    case u'"':
                        out += u'"';
                        break;
                    case u'n':
                        out += u'\n';
                        break;
                    case u'r':
                        out += u'\r';
                        break;
                    case u't':
                        out += u'\t';
                        break;
                    default:
                        return std::nullopt;
                    }
                    continue;
                }
                if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x85 || c.unicode() == 0x2028 ||
                    c.unicode() == 0x2029 || c.unicode() == 0xFEFF)
                    return std::nullopt;
                out += c;
            }
            if (i != s.size() - 1) return std::nullopt; // unclosed, or text after the closing quote
            v.text = out;
            v.tag = "!";
            return v;
        }
        // Plain scalars: only the unambiguous ones.
        static const QString indicators = QStringLiteral(",[]{}#&*!|>'\"%@` \t");
        if (s.isEmpty() || indicators.contains(s[0])) return std::nullopt;
        // "-", "?" and ":" start a plain scalar only when a non-space follows ("-0.5").
        if ((s[0] == u'-' || s[0] == u'?' || s[0] == u':') && (s.size() < 2 || s[1] == u' '))
            return std::nullopt;
        if (s.contains(QLatin1String(": ")) || s.contains(QLatin1String(" #")) || s.endsWith(u':') ||
            s.endsWith(u' ') || s.contains(u'\t'))
            return std::nullopt;
        for (const QChar c : s)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x85 || c.unicode() == 0x2028 ||
                c.unicode() == 0x2029 || c.unicode() == 0xFEFF)
                return std::nullopt;
        if (isNullWord(s)) {
            v.type = HeaderValue::Type::Null;
            return v;
        }
        v.text = s.toString();
        return v;
    }

    std::vector<QStringView> m_lines;
    size_t m_pos = 0;
    bool m_ok = true;
};
} // namespace

std::optional<HeaderValue> NoteHeader::parseFast(QStringView header) {
    // An oversize header goes the general way, which refuses it.
    if (header.size() > kMaxHeaderChars) return std::nullopt;
    return FastReader(header).parse();
}

namespace {
// Walks the parser's events before any tree is built. Aliases are refused outright: each one
// expands to a copy of its anchored node, so a few hundred bytes can ask for gigabytes, and the
// note writer never writes one.
class HeaderGuard : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { node(anchor); }
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {
        throw std::runtime_error("header uses YAML aliases");
    }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string&) override {
        node(anchor);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(anchor);
    }
    void OnSequenceEnd() override { --m_depth; }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(anchor);
    }
    void OnMapEnd() override { --m_depth; }

private:
    void node(YAML::anchor_t anchor) {
        if (anchor != YAML::NullAnchor) throw std::runtime_error("header uses YAML anchors");
        if (++m_nodes > NoteHeader::kMaxYamlNodes) throw std::runtime_error("header has too many values");
    }
    void open(YAML::anchor_t anchor) {
        node(anchor);
        if (++m_depth > NoteHeader::kMaxYamlDepth) throw std::runtime_error("header is nested too deeply");
    }
    qsizetype m_nodes = 0;
    int m_depth = 0;
};
} // namespace

HeaderValue NoteHeader::parseYaml(const QString& header) {
    if (header.size() > kMaxHeaderChars) throw std::runtime_error("header is too large");
    const std::string text = header.toStdString();
    {
        std::istringstream in(text);
        YAML::Parser parser(in);
        HeaderGuard guard;
        while (parser.HandleNextDocument(guard)) {
        }
    }
    return fromNode(YAML::Load(text));
}
