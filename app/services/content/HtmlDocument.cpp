#include "HtmlDocument.h"

#include <gumbo.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

bool isCssSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

QString elementName(const GumboElement& el) {
    if (el.tag != GUMBO_TAG_UNKNOWN) return QString::fromLatin1(gumbo_normalized_tagname(el.tag));
    // Custom elements (astro-island …) keep their written name.
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    QString name = QString::fromUtf8(piece.data, qsizetype(piece.length));
    qsizetype end = 0;
    while (end < name.size() && !isCssSpace(name[end]) && name[end] != QLatin1Char('/'))
        ++end;
    return name.left(end).toLower();
}

QStringList splitClasses(const QString& value) {
    QStringList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        const bool space = i == value.size() || isCssSpace(value[i]);
        if (space && start >= 0) {
            out << value.mid(start, i - start);
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return out;
}

// Gumbo frees its tree recursively, which overflows the stack on a page nested a few hundred
// thousand elements deep. Every allocation of one parse is therefore chained into a list and the
// whole list is released at the end, instead of calling gumbo_destroy_output.
struct alignas(16) AllocHeader {
    AllocHeader* prev;
    AllocHeader* next;
};

struct ParseArena {
    AllocHeader head{&head, &head};
    ~ParseArena() {
        for (AllocHeader* h = head.next; h != &head;) {
            AllocHeader* next = h->next;
            std::free(h);
            h = next;
        }
    }
    static void* allocate(void* self, size_t size) {
        auto* arena = static_cast<ParseArena*>(self);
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

} // namespace

// One compound selector per step; steps are joined by combinators, matched right to left.
struct HtmlDocument::Selector {
    struct Attr {
        enum Op { Exists, Equals, Contains } op = Exists;
        QString name;
        QString value;
    };
    struct Compound {
        QString type; // empty: any element
        QString id;
        QStringList classes;
        QList<Attr> attrs;
        bool childOfPrevious = false; // `>` between this step and the one before
    };
    QList<Compound> steps;
};

HtmlDocument HtmlDocument::parse(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    ParseArena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::deallocate;
    options.userdata = &arena;
    // Gumbo keeps a copy of the open-element stack with every parse error; on a deeply nested page
    // that costs memory quadratic in the depth, and the errors are never read.
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output) throw std::runtime_error("HTML parser failed");

    HtmlDocument doc;
    doc.m_nodes.push_back(Node{Kind::Document});
    std::vector<std::pair<const GumboNode*, int>> stack; // gumbo node, index of its converted parent
    const GumboVector& top = output->document->v.document.children;
    for (unsigned i = top.length; i-- > 0;)
        stack.emplace_back(static_cast<const GumboNode*>(top.data[i]), 0);
    while (!stack.empty()) {
        auto [g, parent] = stack.back();
        stack.pop_back();
        Node n;
        n.parent = parent;
        const GumboVector* children = nullptr;
        switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            n.kind = Kind::Element;
            n.name = elementName(g->v.element);
            const GumboVector& attrs = g->v.element.attributes;
            for (unsigned i = 0; i < attrs.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
                n.attributes.append({QString::fromUtf8(a->name).toLower(), QString::fromUtf8(a->value)});
                if (n.attributes.last().first == QLatin1String("class"))
                    n.classes = splitClasses(n.attributes.last().second);
            }
            children = &g->v.element.children;
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            n.kind = Kind::Text;
            n.text = QString::fromUtf8(g->v.text.text);
            break;
        default:
            n.kind = Kind::Other;
            break;
        }
        const int index = int(doc.m_nodes.size());
        doc.m_nodes.push_back(std::move(n));
        doc.m_nodes[size_t(parent)].children.push_back(index);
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

std::optional<QString> HtmlDocument::attribute(int index, const QString& name) const {
    for (const auto& [k, v] : node(index).attributes)
        if (k == name) return v;
    return std::nullopt;
}

QString HtmlDocument::textContent(int index) const {
    QString out;
    std::vector<int> stack{index};
    while (!stack.empty()) {
        const Node& n = node(stack.back());
        stack.pop_back();
        if (n.kind == Kind::Text) out += n.text;
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}

void HtmlDocument::remove(int index) {
    Node& n = m_nodes[size_t(index)];
    if (n.parent < 0) return;
    auto& siblings = m_nodes[size_t(n.parent)].children;
    std::erase(siblings, index);
    n.parent = -1;
}

std::vector<HtmlDocument::Selector> HtmlDocument::parseGroup(const QString& group) {
    std::vector<Selector> out;
    Selector current;
    Selector::Compound compound;
    bool haveCompound = false;
    bool pendingChild = false;
    const qsizetype len = group.size();
    qsizetype i = 0;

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
        if (ident.isEmpty()) throw std::invalid_argument("bad selector: " + group.toStdString());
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
            compound.classes << readIdent();
            haveCompound = true;
        } else if (c == QLatin1Char('#')) {
            ++i;
            compound.id = readIdent();
            haveCompound = true;
        } else if (c == QLatin1Char('*')) {
            ++i;
            haveCompound = true;
        } else if (c == QLatin1Char('[')) {
            ++i;
            Selector::Attr attr;
            attr.name = readIdent().toLower();
            if (i < len && group[i] == QLatin1Char('*')) {
                attr.op = Selector::Attr::Contains;
                i += 2; // "*="
            } else if (i < len && group[i] == QLatin1Char('=')) {
                attr.op = Selector::Attr::Equals;
                ++i;
            }
            if (attr.op != Selector::Attr::Exists) {
                const QChar quote = i < len ? group[i] : QChar();
                if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                    const qsizetype close = group.indexOf(quote, i + 1);
                    if (close < 0) throw std::invalid_argument("bad selector: " + group.toStdString());
                    attr.value = group.mid(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    attr.value = readIdent();
                }
            }
            if (i >= len || group[i] != QLatin1Char(']'))
                throw std::invalid_argument("bad selector: " + group.toStdString());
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
        if (!c.id.isEmpty() && attribute(i, QStringLiteral("id")) != c.id) return false;
        if (!c.classes.isEmpty()) {
            for (const QString& cls : c.classes)
                if (!n.classes.contains(cls)) return false;
        }
        for (const auto& a : c.attrs) {
            const auto v = attribute(i, a.name);
            if (!v) return false;
            if (a.op == Selector::Attr::Equals && *v != a.value) return false;
            if (a.op == Selector::Attr::Contains && (a.value.isEmpty() || !v->contains(a.value)))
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
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}

QList<int> HtmlDocument::select(const QString& selectorGroup) const {
    return selectImpl(selectorGroup, false);
}

int HtmlDocument::selectFirst(const QString& selectorGroup) const {
    const auto found = selectImpl(selectorGroup, true);
    return found.isEmpty() ? -1 : found.first();
}
