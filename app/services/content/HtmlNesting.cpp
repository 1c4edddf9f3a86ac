#include "HtmlNesting.h"

#include <QHash>

#include <algorithm>
#include <string_view>
#include <vector>

namespace HtmlNesting {

namespace {
using Name = std::string_view;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool oneOf(Name name, std::initializer_list<Name> names) {
    for (Name n : names)
        if (n == name) return true;
    return false;
}
bool isVoid(Name n) {
    return oneOf(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                     "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}
// Elements whose content is text up to their end tag (outside SVG and MathML).
bool isRawText(Name n) {
    return oneOf(n, {"script", "style", "textarea", "title", "xmp"});
}
// Elements that a second one of the same name closes when it is the current element.
bool closesItself(Name n) {
    return oneOf(n, {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "rb", "rt", "rtc", "rp"});
}
bool isForeign(Name n) {
    return n == "svg" || n == "math";
}

struct Tag {
    bool end = false;
    bool selfClosing = false;
    std::string name;           // lower case
    size_t begin = 0, stop = 0; // the tag's bytes
};

class Scanner {
public:
    Scanner(const QByteArray& html, int maxDepth)
        : m_in(html.constData(), size_t(html.size()))
        , m_maxDepth(maxDepth) {}

    QByteArray run(const QByteArray& original) {
        size_t pos = 0;
        while ((pos = m_in.find('<', pos)) != Name::npos) {
            Tag tag;
            const size_t next = readMarkup(pos, tag);
            pos = next;
            if (!tag.name.empty()) pos = std::max(pos, handle(tag));
        }
        if (!m_changed) return original;
        m_out.append(m_in.data() + m_copied, qsizetype(m_in.size() - m_copied));
        return m_out;
    }

private:
    // Reads the markup at `pos` (a '<'); fills `tag` for start and end tags. Returns where the
    // scan goes on.
    size_t readMarkup(size_t pos, Tag& tag) {
        const size_t n = m_in.size();
        if (m_in.compare(pos, 4, "<!--") == 0) {
            const size_t close = m_in.find("-->", pos + 4);
            return close == Name::npos ? n : close + 3;
        }
        if (pos + 1 < n && (m_in[pos + 1] == '!' || m_in[pos + 1] == '?')) {
            const size_t close = m_in.find('>', pos);
            return close == Name::npos ? n : close + 1;
        }
        size_t p = pos + 1;
        if (p < n && m_in[p] == '/') {
            tag.end = true;
            ++p;
        }
        if (p >= n || !isLetter(m_in[p])) return pos + 1; // a lone '<' is text
        const size_t nameBegin = p;
        while (p < n && !isSpace(m_in[p]) && m_in[p] != '/' && m_in[p] != '>')
            ++p;
        tag.name.resize(p - nameBegin);
        for (size_t k = nameBegin; k < p; ++k)
            tag.name[k - nameBegin] = lower(m_in[k]);
        // Attributes, with quoted values that may hold '>'.
        char quote = 0;
        for (; p < n; ++p) {
            const char c = m_in[p];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (p >= n) {
            tag.name.clear(); // unfinished at the end of the page
            return n;
        }
        tag.selfClosing = p > nameBegin && m_in[p - 1] == '/';
        tag.begin = pos;
        tag.stop = p + 1;
        return p + 1;
    }

    // Where the scan goes on: past the text of a raw-text element, whose content is no markup.
    size_t handle(const Tag& tag) {
        if (!tag.end) return startTag(tag);
        endTag(tag);
        return 0;
    }

    size_t startTag(const Tag& tag) {
        const Name name = tag.name;
        if (isVoid(name)) return 0;
        if (m_foreign > 0 && tag.selfClosing) return 0;
        if (closesItself(name) && !m_open.empty() && m_open.back() == tag.name) pop();
        const bool raw = m_foreign == 0 && isRawText(name);
        if (int(m_open.size()) >= m_maxDepth) {
            drop(tag.begin, tag.stop);
            if (raw) {
                // Its text and its end tag go with it.
                const size_t close = rawTextEnd(tag.stop, name);
                drop(tag.stop, close);
                ++m_dropped[QByteArray::fromStdString(tag.name)];
                return close;
            }
            ++m_dropped[QByteArray::fromStdString(tag.name)];
            return 0;
        }
        m_open.push_back(tag.name);
        ++m_openCount[QByteArray::fromStdString(tag.name)];
        if (isForeign(name)) ++m_foreign;
        return raw ? rawTextEnd(tag.stop, name) : 0;
    }

    void endTag(const Tag& tag) {
        const QByteArray key = QByteArray::fromStdString(tag.name);
        // Dropped elements were opened last, so an end tag belongs to them first.
        if (auto it = m_dropped.find(key); it != m_dropped.end() && it.value() > 0) {
            --it.value();
            drop(tag.begin, tag.stop);
            return;
        }
        if (m_openCount.value(key) == 0) return;
        while (!m_open.empty()) {
            const bool match = m_open.back() == tag.name;
            pop();
            if (match) return;
        }
    }

    void pop() {
        const std::string& name = m_open.back();
        --m_openCount[QByteArray::fromStdString(name)];
        if (isForeign(name)) --m_foreign;
        m_open.pop_back();
    }

    // Where the text of a raw-text element ends: at the start of its end tag, or the page's end.
    size_t rawTextEnd(size_t from, Name name) const {
        const size_t n = m_in.size();
        for (size_t p = m_in.find("</", from); p != Name::npos; p = m_in.find("</", p + 2)) {
            if (p + 2 + name.size() > n) break;
            bool same = true;
            for (size_t k = 0; k < name.size() && same; ++k)
                same = lower(m_in[p + 2 + k]) == name[k];
            const size_t after = p + 2 + name.size();
            if (same && (after == n || isSpace(m_in[after]) || m_in[after] == '>' || m_in[after] == '/'))
                return p;
        }
        return n;
    }

    void drop(size_t begin, size_t end) {
        if (!m_changed) {
            m_changed = true;
            m_out.reserve(qsizetype(m_in.size()));
        }
        m_out.append(m_in.data() + m_copied, qsizetype(begin - m_copied));
        m_copied = end;
    }

    Name m_in;
    int m_maxDepth;
    std::vector<std::string> m_open;
    QHash<QByteArray, int> m_openCount;
    QHash<QByteArray, int> m_dropped;
    int m_foreign = 0;
    bool m_changed = false;
    QByteArray m_out;
    size_t m_copied = 0;
};
} // namespace

QByteArray limit(const QByteArray& html, int maxDepth) {
    return Scanner(html, maxDepth).run(html);
}

} // namespace HtmlNesting
