// HTML to Markdown for the main element of a page. The walk keeps its own stack of pending work so
// that a page nested thousands of elements deep converts like any other, without recursion. Output
// goes into one growing UTF-16 buffer and text is decoded from gumbo's UTF-8 straight into it, so a
// long page costs no allocation per node.

#include "HtmlDocument.h"
#include "LinkContentService.h"
#include "utils/TextWhitespace.h"

#include <gumbo.h>

#include "platform/Console.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Kind = HtmlDocument::Kind;

// A growing UTF-16 buffer that hands out room to write into without clearing it first.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept
        : m_data(std::move(other.m_data))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        return *this;
    }

    size_t size() const { return m_size; }
    const char16_t* data() const { return m_data.get(); }
    char16_t* data() { return m_data.get(); }
    size_t capacity() const { return m_capacity; }
    char16_t operator[](size_t i) const { return m_data[i]; }
    void clear() { m_size = 0; }
    // Room for `n` more units at the end; `grow` then says how many were written.
    char16_t* room(size_t n) {
        if (m_size + n > m_capacity) reallocate(std::max(m_size + n, 2 * m_capacity + 256));
        return m_data.get() + m_size;
    }
    void grow(size_t n) { m_size += n; }
    void truncate(size_t n) { m_size = std::min(m_size, n); }
    Buffer& operator+=(std::u16string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size() * sizeof(char16_t));
        m_size += s.size();
        return *this;
    }
    Buffer& operator+=(char16_t c) {
        *room(1) = c;
        ++m_size;
        return *this;
    }
    void appendRepeated(char16_t c, size_t n) {
        std::fill_n(room(n), n, c);
        m_size += n;
    }

private:
    void reallocate(size_t capacity) {
        auto data = std::make_unique_for_overwrite<char16_t[]>(capacity);
        if (m_size) std::memcpy(data.get(), m_data.get(), m_size * sizeof(char16_t));
        m_data = std::move(data);
        m_capacity = capacity;
    }
    std::unique_ptr<char16_t[]> m_data;
    size_t m_size = 0, m_capacity = 0;
};

// The output buffer of the last conversion on this thread, kept for the next one: a long page's
// Markdown runs to megabytes, and fresh memory costs a page fault every few kilobytes.
constexpr size_t kMaxSpareUnits = size_t(2) << 20;
thread_local Buffer spareBuffer;

struct Work {
    enum Type : unsigned char { Visit, Emit, LinkEnd, Item, ListItems, BeginQuote, EndQuote, EndPre } type;
    int node = -1;
    int depth = 0;
    int number = 0;                   // Item: the item's number, 0 when unordered; ListItems: 1 when ordered
    std::u16string_view literal = {}; // Emit: text that outlives the walk
};

bool startsWithJavascript(const QString& href) {
    // Browsers ignore leading white space and control characters before the scheme.
    qsizetype i = 0;
    while (i < href.size() && href[i].unicode() <= 0x20)
        ++i;
    return QStringView(href).mid(i).startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive);
}

void append(Buffer& out, const QString& s) {
    out += std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// Decodes one code point of well-formed UTF-8 at `p` (gumbo writes nothing else); a stray byte
// gives U+FFFD so that a bad input can never run past the end.
char32_t decodeUtf8(const unsigned char*& p) {
    const unsigned char b = *p;
    int extra;
    char32_t cp;
    if (b < 0xE0) {
        extra = 1;
        cp = b & 0x1F;
    } else if (b < 0xF0) {
        extra = 2;
        cp = b & 0x0F;
    } else {
        extra = 3;
        cp = b & 0x07;
    }
    if (b < 0xC2 || b > 0xF4) {
        ++p;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        if ((p[k] & 0xC0) != 0x80) {
            p += k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    p += extra + 1;
    return cp;
}

// A text node: every run of white space becomes one space; blank text writes nothing.
void appendText(Buffer& out, const char* text) {
    const size_t bytes = std::strlen(text);
    if (bytes == 0) return;
    char16_t* const start = out.room(bytes); // a UTF-8 byte never yields more than one UTF-16 unit
    char16_t* w = start;
    bool inRun = false, visible = false;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + bytes;
    while (p < end) {
        char32_t cp;
        if (*p < 0x80)
            cp = *p++;
        else
            cp = decodeUtf8(p);
        if (cp <= 0xFFFF && TextWhitespace::isSpace(char16_t(cp))) {
            if (!inRun) *w++ = u' ';
            inRun = true;
            continue;
        }
        inRun = false;
        visible = true;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            *w++ = char16_t(0xD800 + (cp >> 10));
            *w++ = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            *w++ = char16_t(cp);
        }
    }
    if (visible) out.grow(size_t(w - start));
}

// A text node inside `pre`: written as it is, line breaks and indentation kept; a carriage return
// before a line break is dropped.
void appendPreformatted(Buffer& out, const char* text) {
    const size_t bytes = std::strlen(text);
    if (bytes == 0) return;
    char16_t* const start = out.room(bytes);
    char16_t* w = start;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + bytes;
    while (p < end) {
        char32_t cp;
        if (*p < 0x80)
            cp = *p++;
        else
            cp = decodeUtf8(p);
        if (cp == U'\r') {
            if (p < end && *p == '\n') continue;
            cp = U'\n';
        }
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            *w++ = char16_t(0xD800 + (cp >> 10));
            *w++ = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            *w++ = char16_t(cp);
        }
    }
    out.grow(size_t(w - start));
}

bool skipped(int tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_SVG:
        return true;
    default:
        return false;
    }
}

bool isElement(const HtmlDocument::Node& n, int tag) {
    return n.kind == Kind::Element && n.tag == tag;
}

class Converter {
public:
    explicit Converter(const HtmlDocument& doc)
        : m_doc(doc) {
        m_buffers.push_back(std::move(spareBuffer));
        m_buffers.back().clear();
    }
    ~Converter() {
        if (!m_buffers.empty() && m_buffers.front().capacity() <= kMaxSpareUnits)
            spareBuffer = std::move(m_buffers.front());
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The Markdown of `element`, valid until the converter is gone.
    Buffer& run(int element) {
        m_work.push_back({Work::Visit, element});
        while (!m_work.empty()) {
            const Work w = m_work.back();
            m_work.pop_back();
            switch (w.type) {
            case Work::Visit:
                visit(w.node, w.depth);
                break;
            case Work::Emit:
                out() += w.literal;
                break;
            case Work::LinkEnd:
                out() += u"](";
                append(out(), m_doc.attribute(w.node, "href").value_or(QString()));
                out() += u')';
                break;
            case Work::Item:
                out().appendRepeated(u' ', size_t(2 * w.depth));
                if (w.number > 0) {
                    append(out(), QString::number(w.number));
                    out() += u". ";
                } else {
                    out() += u"- ";
                }
                break;
            case Work::ListItems:
                listItems(w.node, w.depth, w.number != 0);
                break;
            case Work::BeginQuote:
                m_buffers.emplace_back();
                break;
            case Work::EndQuote:
                endQuote();
                break;
            case Work::EndPre:
                --m_preformatted;
                break;
            }
        }
        return m_buffers.front();
    }

private:
    Buffer& out() { return m_buffers.back(); }
    void emitLater(std::u16string_view text) { m_work.push_back({Work::Emit, -1, 0, 0, text}); }
    void childrenLater(int node, int depth) {
        for (int c = m_doc.node(node).lastChild; c >= 0; c = m_doc.node(c).prevSibling) {
            // Text lies scattered through the parser's memory; asking for it now overlaps the
            // cache misses with the work on the nodes before it.
            if (const char* text = m_doc.node(c).text) __builtin_prefetch(text);
            m_work.push_back({Work::Visit, c, depth});
        }
    }
    // Writes `before` now, then the children, then `after`.
    void wrap(int node, int depth, std::u16string_view before, std::u16string_view after) {
        out() += before;
        emitLater(after);
        childrenLater(node, depth);
    }

    void endQuote() {
        Buffer inner = std::move(m_buffers.back());
        m_buffers.pop_back();
        const auto [begin, end] = TextWhitespace::trimmedBounds(inner.data(), inner.size());
        Buffer& o = out();
        for (size_t k = begin; k < end; ++k) {
            if (inner[k] == u'\n')
                o += u"\n> ";
            else
                o += inner[k];
        }
        o += u"\n\n";
    }

    void visit(int index, int depth) {
        const HtmlDocument::Node& n = m_doc.node(index);
        if (n.kind == Kind::Text) {
            if (m_preformatted > 0)
                appendPreformatted(out(), n.text);
            else
                appendText(out(), n.text);
            return;
        }
        if (n.kind != Kind::Element) return;

        switch (n.tag) {
        case GUMBO_TAG_H1:
            return wrap(index, depth, u"\n\n# ", u"\n\n");
        case GUMBO_TAG_H2:
            return wrap(index, depth, u"\n\n## ", u"\n\n");
        case GUMBO_TAG_H3:
            return wrap(index, depth, u"\n\n### ", u"\n\n");
        case GUMBO_TAG_H4:
            return wrap(index, depth, u"\n\n#### ", u"\n\n");
        case GUMBO_TAG_H5:
            return wrap(index, depth, u"\n\n##### ", u"\n\n");
        case GUMBO_TAG_H6:
            return wrap(index, depth, u"\n\n###### ", u"\n\n");
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_TABLE:
            return wrap(index, depth, u"\n\n", u"\n\n");
        case GUMBO_TAG_BR:
            out() += u'\n';
            return;
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_B:
            return wrap(index, depth, u"**", u"**");
        case GUMBO_TAG_EM:
        case GUMBO_TAG_I:
            return wrap(index, depth, u"*", u"*");
        case GUMBO_TAG_A: {
            const QString href = m_doc.attribute(index, "href").value_or(QString());
            if (!href.isEmpty() && !href.startsWith(QLatin1Char('#')) && !startsWithJavascript(href)) {
                out() += u'[';
                m_work.push_back({Work::LinkEnd, index});
            }
            return childrenLater(index, depth);
        }
        case GUMBO_TAG_CODE:
            if (n.parent >= 0 && isElement(m_doc.node(n.parent), GUMBO_TAG_PRE))
                return childrenLater(index, depth);
            return wrap(index, depth, u"`", u"`");
        case GUMBO_TAG_PRE:
            out() += u"\n\n```\n";
            emitLater(u"\n```\n\n");
            m_work.push_back({Work::EndPre});
            ++m_preformatted;
            return childrenLater(index, depth);
        case GUMBO_TAG_BLOCKQUOTE:
            out() += u"\n\n> ";
            m_work.push_back({Work::EndQuote});
            childrenLater(index, depth);
            m_work.push_back({Work::BeginQuote});
            return;
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
            out() += u'\n';
            emitLater(u"\n");
            m_work.push_back({Work::ListItems, index, depth, n.tag == GUMBO_TAG_OL ? 1 : 0});
            return;
        case GUMBO_TAG_HR:
            out() += u"\n\n---\n\n";
            return;
        case GUMBO_TAG_IMG: {
            const QString src = m_doc.attribute(index, "src").value_or(QString());
            if (src.isEmpty()) return;
            const QString alt = m_doc.attribute(index, "alt").value_or(QString());
            out() += u"![";
            if (alt.isEmpty())
                out() += u"image";
            else
                append(out(), alt);
            out() += u"](";
            append(out(), src);
            out() += u')';
            return;
        }
        case GUMBO_TAG_TR:
            return wrap(index, depth, u"| ", u"\n");
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            return wrap(index, depth, u"", u" | ");
        default:
            // Page furniture writes nothing, children included; any other element, `li` outside a
            // list included, writes its children.
            if (!skipped(n.tag)) childrenLater(index, depth);
            return;
        }
    }

    // Queues the items of a list element at `depth`; only `li` children are items. The work stack
    // runs last in first out, so the items are queued from the last one back.
    void listItems(int list, int depth, bool ordered) {
        const HtmlDocument::Node& l = m_doc.node(list);
        int number = 0;
        for (int child = l.firstChild; child >= 0; child = m_doc.node(child).nextSibling)
            if (isElement(m_doc.node(child), GUMBO_TAG_LI)) ++number;
        for (int child = l.lastChild; child >= 0; child = m_doc.node(child).prevSibling) {
            const HtmlDocument::Node& item = m_doc.node(child);
            if (!isElement(item, GUMBO_TAG_LI)) continue;
            emitLater(u"\n");
            for (int part = item.lastChild; part >= 0; part = m_doc.node(part).prevSibling) {
                const HtmlDocument::Node& p = m_doc.node(part);
                const bool ul = isElement(p, GUMBO_TAG_UL), ol = isElement(p, GUMBO_TAG_OL);
                if (ul || ol) {
                    m_work.push_back({Work::ListItems, part, depth + 1, ol ? 1 : 0});
                    emitLater(u"\n");
                } else {
                    m_work.push_back({Work::Visit, part, depth});
                }
            }
            m_work.push_back({Work::Item, -1, depth, ordered ? number : 0});
            --number;
        }
    }

    const HtmlDocument& m_doc;
    // How many `pre` elements the walk is inside: their text keeps its white space.
    int m_preformatted = 0;
    std::vector<Work> m_work;
    std::vector<Buffer> m_buffers;
};

} // namespace

QString LinkContentService::_htmlToMarkdown(const HtmlDocument& doc, int element) {
    Converter converter(doc);
    const Buffer& markdown = converter.run(element);
    return QString(reinterpret_cast<const QChar*>(markdown.data()), qsizetype(markdown.size()));
}

std::optional<QString> LinkContentService::_mainElementContent(const HtmlDocument& doc, int element,
                                                               QStringList* log) {
    Converter converter(doc);
    Buffer& markdown = converter.run(element);
    _say(log, QStringLiteral("LinkContentService: Converted to markdown, length: %1").arg(markdown.size()));

    // Runs of three or more line breaks become two, then the text is trimmed; in place, and only the
    // kept part is copied out of the conversion buffer, which on a long page is far larger.
    char16_t* collapsed = markdown.data();
    const size_t size = markdown.size();
    size_t n = 0;
    for (size_t r = 0; r < size;) {
        if (collapsed[r] != u'\n') {
            collapsed[n++] = collapsed[r++];
            continue;
        }
        size_t run = r;
        while (run < size && collapsed[run] == u'\n')
            ++run;
        const size_t keep = std::min<size_t>(run - r, 2);
        for (size_t k = 0; k < keep; ++k)
            collapsed[n++] = u'\n';
        r = run;
    }
    const auto [begin, end] = TextWhitespace::trimmedBounds(collapsed, n);
    const auto length = qsizetype(end - begin);
    const auto* text = reinterpret_cast<const QChar*>(collapsed + begin);
    if (length > kMaxContentLength) {
        _say(log, QStringLiteral("LinkContentService: Content truncated from %1 to %2 chars")
                      .arg(length)
                      .arg(kMaxContentLength));
        return QString(text, kMaxContentLength) + QStringLiteral("\n\n*[Content truncated...]*");
    }
    if (length == 0) return std::nullopt;
    return QString(text, length);
}
