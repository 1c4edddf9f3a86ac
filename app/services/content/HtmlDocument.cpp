#include "HtmlDocument.h"

#include <gumbo.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

bool isCssSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\f');
}
bool isCssSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Known element names are shared, so a page of many thousand elements allocates none for them.
const QString& knownName(GumboTag tag) {
    static const std::array<QString, GUMBO_TAG_LAST + 1> names = [] {
        std::array<QString, GUMBO_TAG_LAST + 1> n;
        for (int t = 0; t < GUMBO_TAG_LAST; ++t)
            n[size_t(t)] = QString::fromLatin1(gumbo_normalized_tagname(GumboTag(t)));
        return n;
    }();
    return names[size_t(tag)];
}

QString elementName(const GumboElement& el) {
    if (el.tag != GUMBO_TAG_UNKNOWN) return knownName(el.tag);
    // Custom elements (astro-island …) keep their written name.
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    QString name = QString::fromUtf8(piece.data, qsizetype(piece.length));
    qsizetype end = 0;
    while (end < name.size() && !isCssSpace(name[end]) && name[end] != QLatin1Char('/'))
        ++end;
    return name.left(end).toLower();
}

// Whether a class attribute holds `token` as one of its white-space separated names.
bool hasClassToken(const char* value, const QByteArray& token) {
    const char* p = value;
    while (*p) {
        while (*p && isCssSpace(*p))
            ++p;
        const char* start = p;
        while (*p && !isCssSpace(*p))
            ++p;
        if (size_t(p - start) == size_t(token.size()) &&
            std::memcmp(start, token.constData(), size_t(token.size())) == 0)
            return true;
    }
    return false;
}

// Gumbo frees its tree recursively, which overflows the stack on a page nested a few hundred
// thousand elements deep. Every allocation of one parse is therefore chained into a list, and the
// whole list is released at once instead of calling gumbo_destroy_output.
struct alignas(16) AllocHeader {
    AllocHeader* prev;
    AllocHeader* next;
};

} // namespace

struct HtmlDocument::Arena {
    AllocHeader head{&head, &head};
    GumboOutput* output = nullptr;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (AllocHeader* h = head.next; h != &head;) {
            AllocHeader* next = h->next;
            std::free(h);
            h = next;
        }
    }
    static void* allocate(void* self, size_t size) {
        auto* arena = static_cast<Arena*>(self);
        auto* h = static_cast<AllocHeader*>(std::malloc(sizeof(AllocHeader) + size));
        if (!h) std::abort(); // no unwinding through the C parser
        h->next = arena->head.next;
        h->prev = &arena->head;
        arena->head.next->prev = h;
        arena->head.next = h;
        return h + 1;
    }
    static void deallocate(void*, void* ptr) {
        if (!ptr) return;
        AllocHeader* h = static_cast<AllocHeader*>(ptr) - 1;
        h->prev->next = h->next;
        h->next->prev = h->prev;
        std::free(h);
    }
};

// One compound selector per step; steps are joined by combinators, matched right to left.
struct HtmlDocument::Selector {
    struct Attr {
        enum Op { Exists, Equals, Contains } op = Exists;
        QByteArray name;
        QByteArray value;
    };
    struct Compound {
        QString type; // empty: any element
        QByteArray id;
        QList<QByteArray> classes;
        QList<Attr> attrs;
        bool childOfPrevious = false; // `>` between this step and the one before
    };
    QList<Compound> steps;
};

HtmlDocument::HtmlDocument()
    : m_arena(std::make_unique<Arena>()) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlDocument HtmlDocument::parse(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    HtmlDocument doc;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::allocate;
    options.deallocator = &Arena::deallocate;
    options.userdata = doc.m_arena.get();
    // Gumbo keeps a copy of the open-element stack with every parse error; on a deeply nested page
    // that costs memory quadratic in the depth, and the errors are never read.
    options.max_errors = 0;
    // Gumbo's nodes refer to the input for positions only; the text it hands out is its own copy.
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output) throw std::runtime_error("HTML parser failed");
    doc.m_arena->output = output;

    doc.m_nodes.reserve(size_t(utf8.size() / 24 + 16));
    doc.m_nodes.push_back(Node{Kind::Document});
    doc.m_nodes.back().source = output->document;
    std::vector<std::pair<const GumboNode*, int>> stack; // gumbo node, index of its converted parent
    const GumboVector& top = output->document->v.document.children;
    for (unsigned i = top.length; i-- > 0;)
        stack.emplace_back(static_cast<const GumboNode*>(top.data[i]), 0);
    while (!stack.empty()) {
        auto [g, parent] = stack.back();
        stack.pop_back();
        const int index = int(doc.m_nodes.size());
        doc.m_nodes.emplace_back();
        Node& n = doc.m_nodes.back();
        n.parent = parent;
        n.source = g;
        const GumboVector* children = nullptr;
        switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            n.kind = Kind::Element;
            n.name = elementName(g->v.element);
            if (const GumboAttribute* cls = gumbo_get_attribute(&g->v.element.attributes, "class"))
                n.classAttr = cls->value;
            children = &g->v.element.children;
            break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            n.kind = Kind::Text;
            break;
        default:
            n.kind = Kind::Other;
            break;
        }
        Node& p = doc.m_nodes[size_t(parent)];
        if (p.lastChild >= 0) {
            doc.m_nodes[size_t(p.lastChild)].nextSibling = index;
            doc.m_nodes[size_t(index)].prevSibling = p.lastChild;
        } else {
            p.firstChild = index;
        }
        p.lastChild = index;
        if (children)
            for (unsigned i = children->length; i-- > 0;)
                stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), index);
    }
    return doc;
}

bool HtmlDocument::isElement(int index, const char* name) const {
    const Node& n = node(index);
    return n.kind == Kind::Element && n.name == QLatin1String(name);
}

const char* HtmlDocument::rawAttribute(int index, const char* name) const {
    const Node& n = node(index);
    if (n.kind != Kind::Element) return nullptr;
    if (name[0] == 'c' && std::strcmp(name, "class") == 0) return n.classAttr;
    const GumboVector& attrs = n.source->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (std::strcmp(a->name, name) == 0) return a->value;
    }
    return nullptr;
}

std::optional<QString> HtmlDocument::attribute(int index, const char* name) const {
    const char* v = rawAttribute(index, name);
    if (!v) return std::nullopt;
    return QString::fromUtf8(v);
}

QString HtmlDocument::text(int index) const {
    const Node& n = node(index);
    if (n.kind != Kind::Text) return {};
    return QString::fromUtf8(n.source->v.text.text);
}

QString HtmlDocument::textContent(int index) const {
    QString out;
    std::vector<int> stack{index};
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const Node& n = node(i);
        if (n.kind == Kind::Text) out += text(i);
        for (int c = n.lastChild; c >= 0; c = node(c).prevSibling)
            stack.push_back(c);
    }
    return out;
}

void HtmlDocument::remove(int index) {
    Node& n = m_nodes[size_t(index)];
    if (n.parent < 0) return;
    Node& p = m_nodes[size_t(n.parent)];
    if (n.prevSibling >= 0)
        m_nodes[size_t(n.prevSibling)].nextSibling = n.nextSibling;
    else
        p.firstChild = n.nextSibling;
    if (n.nextSibling >= 0)
        m_nodes[size_t(n.nextSibling)].prevSibling = n.prevSibling;
    else
        p.lastChild = n.prevSibling;
    n.parent = n.prevSibling = n.nextSibling = -1;
}

std::vector<HtmlDocument::Selector> HtmlDocument::parseGroup(const QString& group) {
    std::vector<Selector> out;
    Selector current;
    Selector::Compound compound;
    bool haveCompound = false;
    bool pendingChild = false;
    const qsizetype len = group.size();
    qsizetype i = 0;
    auto bad = [&group]() { return std::invalid_argument("bad selector: " + group.toStdString()); };

    auto readIdent = [&]() {
        QString ident;
        while (i < len) {
            const QChar c = group[i];
            if (c == QLatin1Char('\\') && i + 1 < len) {
                ident += group[i + 1];
                i += 2;
            } else if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                       c.unicode() >= 0x80) {
                ident += c;
                ++i;
            } else {
                break;
            }
        }
        if (ident.isEmpty()) throw bad();
        return ident;
    };
    auto endCompound = [&]() {
        if (!haveCompound) return;
        compound.childOfPrevious = pendingChild && !current.steps.isEmpty();
        current.steps.append(compound);
        compound = {};
        haveCompound = false;
        pendingChild = false;
    };

    while (i < len) {
        const QChar c = group[i];
        if (c == QLatin1Char(',')) {
            endCompound();
            if (!current.steps.isEmpty()) out.push_back(current);
            current = {};
            ++i;
        } else if (isCssSpace(c)) {
            endCompound();
            ++i;
        } else if (c == QLatin1Char('>')) {
            endCompound();
            pendingChild = true;
            ++i;
        } else if (c == QLatin1Char('.')) {
            ++i;
            compound.classes << readIdent().toUtf8();
            haveCompound = true;
        } else if (c == QLatin1Char('#')) {
            ++i;
            compound.id = readIdent().toUtf8();
            haveCompound = true;
        } else if (c == QLatin1Char('*')) {
            ++i;
            haveCompound = true;
        } else if (c == QLatin1Char('[')) {
            ++i;
            Selector::Attr attr;
            attr.name = readIdent().toLower().toUtf8();
            if (i + 1 < len && group[i] == QLatin1Char('*') && group[i + 1] == QLatin1Char('=')) {
                attr.op = Selector::Attr::Contains;
                i += 2;
            } else if (i < len && group[i] == QLatin1Char('=')) {
                attr.op = Selector::Attr::Equals;
                ++i;
            }
            if (attr.op != Selector::Attr::Exists) {
                const QChar quote = i < len ? group[i] : QChar();
                if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                    const qsizetype close = group.indexOf(quote, i + 1);
                    if (close < 0) throw bad();
                    attr.value = group.mid(i + 1, close - i - 1).toUtf8();
                    i = close + 1;
                } else {
                    attr.value = readIdent().toUtf8();
                }
            }
            if (i >= len || group[i] != QLatin1Char(']')) throw bad();
            ++i;
            compound.attrs << attr;
            haveCompound = true;
        } else {
            compound.type = readIdent().toLower();
            haveCompound = true;
        }
    }
    endCompound();
    if (!current.steps.isEmpty()) out.push_back(current);
    return out;
}

bool HtmlDocument::matches(int index, const Selector& selector) const {
    auto matchCompound = [this](int i, const Selector::Compound& c) {
        const Node& n = node(i);
        if (n.kind != Kind::Element) return false;
        if (!c.type.isEmpty() && n.name != c.type) return false;
        if (!c.id.isEmpty()) {
            const char* id = rawAttribute(i, "id");
            if (!id || c.id != id) return false;
        }
        if (!c.classes.isEmpty()) {
            const char* cls = n.classAttr;
            if (!cls) return false;
            for (const QByteArray& token : c.classes)
                if (!hasClassToken(cls, token)) return false;
        }
        for (const auto& a : c.attrs) {
            const char* v = rawAttribute(i, a.name.constData());
            if (!v) return false;
            if (a.op == Selector::Attr::Equals && a.value != v) return false;
            // An empty substring matches nothing, as in CSS.
            if (a.op == Selector::Attr::Contains &&
                (a.value.isEmpty() || !std::strstr(v, a.value.constData())))
                return false;
        }
        return true;
    };

    // Right to left: the last step must match the element itself, earlier steps its ancestors. The
    // nearest matching ancestor is taken without backtracking, which is exact for the two-step
    // selectors the extraction uses.
    int step = int(selector.steps.size()) - 1;
    if (!matchCompound(index, selector.steps[step])) return false;
    int current = index;
    while (step > 0) {
        const bool child = selector.steps[step].childOfPrevious;
        --step;
        int p = node(current).parent;
        if (child) {
            if (p < 0 || !matchCompound(p, selector.steps[step])) return false;
            current = p;
        } else {
            while (p >= 0 && !matchCompound(p, selector.steps[step]))
                p = node(p).parent;
            if (p < 0) return false;
            current = p;
        }
    }
    return true;
}

QList<int> HtmlDocument::selectImpl(const QString& group, bool firstOnly) const {
    const auto selectors = parseGroup(group);
    QList<int> out;
    std::vector<int> stack{root()};
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const Node& n = node(i);
        if (n.kind == Kind::Element) {
            for (const auto& s : selectors) {
                if (matches(i, s)) {
                    out << i;
                    if (firstOnly) return out;
                    break;
                }
            }
        }
        for (int c = n.lastChild; c >= 0; c = node(c).prevSibling)
            stack.push_back(c);
    }
    return out;
}

std::vector<int> HtmlDocument::firstMatches(const QStringList& selectorGroups) const {
    std::vector<std::vector<Selector>> groups;
    for (const QString& g : selectorGroups)
        groups.push_back(parseGroup(g));
    std::vector<int> first(groups.size(), -1);
    // Once group k has matched, only the groups before it can still change the caller's choice, but
    // every group's first match is reported, so the walk only stops when all have one.
    size_t open = groups.size();
    std::vector<int> stack{root()};
    while (!stack.empty() && open > 0) {
        const int i = stack.back();
        stack.pop_back();
        const Node& n = node(i);
        if (n.kind == Kind::Element) {
            for (size_t k = 0; k < groups.size(); ++k) {
                if (first[k] >= 0) continue;
                for (const auto& s : groups[k]) {
                    if (matches(i, s)) {
                        first[k] = i;
                        --open;
                        break;
                    }
                }
            }
        }
        for (int c = n.lastChild; c >= 0; c = node(c).prevSibling)
            stack.push_back(c);
    }
    return first;
}

QList<int> HtmlDocument::select(const QString& selectorGroup) const {
    return selectImpl(selectorGroup, false);
}

int HtmlDocument::selectFirst(const QString& selectorGroup) const {
    const auto found = selectImpl(selectorGroup, true);
    return found.isEmpty() ? -1 : found.first();
}
