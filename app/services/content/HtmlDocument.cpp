#include "HtmlDocument.h"

#include "HtmlNesting.h"

#include <gumbo.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

bool isCssSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\f');
}
bool isCssSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

const QString& knownName(int tag) {
    static const std::array<QString, GUMBO_TAG_LAST + 1> names = [] {
        std::array<QString, GUMBO_TAG_LAST + 1> n;
        for (int t = 0; t < GUMBO_TAG_LAST; ++t)
            n[size_t(t)] = QString::fromLatin1(gumbo_normalized_tagname(GumboTag(t)));
        return n;
    }();
    return names[size_t(tag)];
}

QString customElementName(const GumboElement& el) {
    // Custom elements (astro-island …) keep their written name.
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    QString name = QString::fromUtf8(piece.data, qsizetype(piece.length));
    qsizetype end = 0;
    while (end < name.size() && !isCssSpace(name[end]) && name[end] != QLatin1Char('/'))
        ++end;
    return name.left(end).toLower();
}

std::uint64_t namePrefix(const char* name) {
    std::uint64_t prefix = 0;
    std::memcpy(&prefix, name, strnlen(name, sizeof prefix));
    return prefix;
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
// thousand elements deep, and it allocates and frees a small block for almost every token. Its
// memory therefore comes from a pool owned by the document: small blocks are carved from large
// chunks and recycled by size class, and the whole pool is released at once instead of calling
// gumbo_destroy_output. Every block carries its size class in the eight bytes before it, which also
// keeps the blocks eight-byte aligned, as gumbo's structures need.
struct HugeHeader {
    HugeHeader* prev;
    HugeHeader* next;
    std::uint64_t sizeClass;
};
static_assert(sizeof(HugeHeader) % 8 == 0);

constexpr size_t kChunkBytes = size_t(1) << 20;
constexpr size_t kFineClasses = 64;                 // 16, 32, … 1024 bytes
constexpr size_t kCoarseClasses = 6;                // 2, 4, … 64 KiB
constexpr size_t kLargestPooled = size_t(64) << 10; // larger blocks are allocated one by one
constexpr std::uint64_t kHugeClass = kFineClasses + kCoarseClasses;

// With the address sanitizer on, pooled memory that is not handed out is marked unreadable, so a
// stray access into the pool is caught as it would be with malloc.
#if defined(__SANITIZE_ADDRESS__)
void poison(const void* p, size_t n) {
    ASAN_POISON_MEMORY_REGION(p, n);
}
void unpoison(const void* p, size_t n) {
    ASAN_UNPOISON_MEMORY_REGION(p, n);
}
#else
void poison(const void*, size_t) {}
void unpoison(const void*, size_t) {}
#endif

constexpr size_t classBytes(size_t sizeClass) {
    return sizeClass < kFineClasses ? (sizeClass + 1) * 16 : size_t(2048) << (sizeClass - kFineClasses);
}

size_t classFor(size_t bytes) {
    if (bytes <= 1024) return (bytes + 15) / 16 - 1;
    size_t c = kFineClasses;
    while (classBytes(c) < bytes)
        ++c;
    return c;
}

} // namespace

// Memory of pages parsed before, kept for the next page: fresh memory costs a page fault every few
// kilobytes, a good part of the parse on a large page. Bounded, so that one huge page does not keep
// its memory for the rest of the run.
struct HtmlDocument::SpareMemory {
    static constexpr size_t kMaxChunks = 16;
    static constexpr size_t kMaxArrayBytes = size_t(8) << 20;
    std::mutex mutex;
    std::vector<void*> chunks;
    // The largest node and attribute arrays freed so far within the bound, emptied.
    std::vector<HtmlDocument::Node> nodes;
    std::vector<HtmlDocument::Attr> attrs;

    template <typename T> void keep(std::vector<T>& array, std::vector<T>& spare) {
        if (array.capacity() <= spare.capacity() || array.capacity() * sizeof(T) > kMaxArrayBytes) return;
        array.clear();
        spare.swap(array);
    }

    static SpareMemory& instance() {
        // Never destroyed, so a document freed during program exit still finds it.
        static auto* spare = new SpareMemory;
        return *spare;
    }
};

struct HtmlDocument::Arena {
    std::vector<void*> chunks;
    char* cursor = nullptr;
    char* chunkEnd = nullptr;
    std::array<void*, kHugeClass> freeBlocks{};
    HugeHeader huge{&huge, &huge, kHugeClass};
    GumboOutput* output = nullptr;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (HugeHeader* h = huge.next; h != &huge;) {
            HugeHeader* next = h->next;
            std::free(h);
            h = next;
        }
        SpareMemory& spare = SpareMemory::instance();
        std::lock_guard lock(spare.mutex);
        for (void* c : chunks) {
            unpoison(c, kChunkBytes);
            if (spare.chunks.size() < SpareMemory::kMaxChunks)
                spare.chunks.push_back(c);
            else
                std::free(c);
        }
    }

    static void* allocate(void* self, size_t size) {
        auto* arena = static_cast<Arena*>(self);
        const size_t bytes = size + sizeof(std::uint64_t);
        if (bytes > kLargestPooled) return arena->allocateHuge(size);
        const size_t sizeClass = classFor(bytes);
        char* block;
        if (void* reused = arena->freeBlocks[sizeClass]) {
            // A free block keeps the link to the next one where its size class goes.
            block = static_cast<char*>(reused);
            unpoison(block, sizeof(void*));
            arena->freeBlocks[sizeClass] = *static_cast<void**>(reused);
        } else {
            const size_t take = classBytes(sizeClass);
            if (size_t(arena->chunkEnd - arena->cursor) < take) arena->newChunk();
            block = arena->cursor;
            arena->cursor += take;
        }
        unpoison(block, sizeof(std::uint64_t) + size);
        *reinterpret_cast<std::uint64_t*>(block) = sizeClass;
        return block + sizeof(std::uint64_t);
    }

    static void deallocate(void* self, void* ptr) {
        if (!ptr) return;
        auto* arena = static_cast<Arena*>(self);
        const std::uint64_t sizeClass = *(static_cast<const std::uint64_t*>(ptr) - 1);
        if (sizeClass == kHugeClass) {
            HugeHeader* h = static_cast<HugeHeader*>(ptr) - 1;
            h->prev->next = h->next;
            h->next->prev = h->prev;
            std::free(h);
            return;
        }
        char* block = static_cast<char*>(ptr) - sizeof(std::uint64_t);
        *reinterpret_cast<void**>(block) = arena->freeBlocks[sizeClass];
        arena->freeBlocks[sizeClass] = block;
        poison(block, classBytes(sizeClass));
    }

private:
    void newChunk() {
        chunks.reserve(chunks.size() + 1);
        char* c = nullptr;
        {
            SpareMemory& spare = SpareMemory::instance();
            std::lock_guard lock(spare.mutex);
            if (!spare.chunks.empty()) {
                c = static_cast<char*>(spare.chunks.back());
                spare.chunks.pop_back();
            }
        }
        if (!c) c = static_cast<char*>(std::malloc(kChunkBytes));
        if (!c) std::abort(); // no unwinding through the C parser
        chunks.push_back(c);
        poison(c, kChunkBytes);
        cursor = c;
        chunkEnd = c + kChunkBytes;
    }
    void* allocateHuge(size_t size) {
        auto* h = static_cast<HugeHeader*>(std::malloc(sizeof(HugeHeader) + size));
        if (!h) std::abort();
        h->sizeClass = kHugeClass;
        h->next = huge.next;
        h->prev = &huge;
        huge.next->prev = h;
        huge.next = h;
        return h + 1;
    }
};

// One compound selector per step; steps are joined by combinators, matched right to left.
struct HtmlDocument::Compound {
    struct Attr {
        enum Op { Exists, Equals, Contains } op = Exists;
        QByteArray name;
        std::uint64_t prefix = 0;
        QByteArray value;
    };
    int tag = -1;       // a type gumbo knows, or -1
    QString customType; // a type gumbo does not know; empty with tag -1: any element
    QByteArray id;
    QList<QByteArray> classes;
    QList<Attr> attrs;
    bool childOfPrevious = false; // `>` between this step and the one before
};

struct HtmlDocument::Selector {
    QList<Compound> steps;
};

// A selector group, with its selectors filed by what the element itself must have, so that most
// elements are turned away after a look at their tag.
struct HtmlDocument::Group {
    std::vector<Selector> selectors;
    std::array<std::vector<int>, GUMBO_TAG_LAST + 1> byTag; // the element must have this tag
    std::vector<int> byClass;                               // … a class attribute
    std::vector<int> byAttribute;                           // … some attribute
    std::vector<int> any;

    void file() {
        for (auto& list : byTag)
            list.clear();
        byClass.clear();
        byAttribute.clear();
        any.clear();
        for (int k = 0; k < int(selectors.size()); ++k) {
            const Compound& subject = selectors[size_t(k)].steps.back();
            if (subject.tag >= 0)
                byTag[size_t(subject.tag)].push_back(k);
            else if (!subject.customType.isEmpty())
                byTag[GUMBO_TAG_UNKNOWN].push_back(k);
            else if (!subject.classes.isEmpty())
                byClass.push_back(k);
            else if (!subject.id.isEmpty() || !subject.attrs.isEmpty())
                byAttribute.push_back(k);
            else
                any.push_back(k);
        }
    }
};

HtmlDocument::HtmlDocument()
    : m_arena(std::make_unique<Arena>()) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() {
    SpareMemory& spare = SpareMemory::instance();
    std::lock_guard lock(spare.mutex);
    spare.keep(m_nodes, spare.nodes);
    spare.keep(m_attrs, spare.attrs);
}

HtmlDocument HtmlDocument::parse(const QString& html) {
    const QByteArray utf8 = HtmlNesting::limit(html.toUtf8(), kMaxDepth);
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

    {
        SpareMemory& spare = SpareMemory::instance();
        std::lock_guard lock(spare.mutex);
        doc.m_nodes.swap(spare.nodes);
        doc.m_attrs.swap(spare.attrs);
    }
    doc.m_nodes.reserve(size_t(utf8.size() / 12 + 16));
    doc.m_attrs.reserve(size_t(utf8.size() / 64 + 16));
    doc.m_nodes.push_back(Node{});
    doc.m_nodes.back().kind = Kind::Document;
    std::vector<std::pair<const GumboNode*, int>> stack; // gumbo node, index of its converted parent
    const GumboVector& top = output->document->v.document.children;
    for (unsigned i = top.length; i-- > 0;)
        stack.emplace_back(static_cast<const GumboNode*>(top.data[i]), 0);
    while (!stack.empty()) {
        auto [g, parent] = stack.back();
        stack.pop_back();
        const int index = int(doc.m_nodes.size());
        Node n;
        n.parent = parent;
        const GumboVector* children = nullptr;
        switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& el = g->v.element;
            n.kind = Kind::Element;
            n.tag = int(el.tag);
            if (el.tag == GUMBO_TAG_UNKNOWN) {
                n.customName = int(doc.m_customNames.size());
                doc.m_customNames.push_back(customElementName(el));
            }
            n.attrBegin = int(doc.m_attrs.size());
            n.attrCount = int(el.attributes.length);
            for (unsigned a = 0; a < el.attributes.length; ++a) {
                const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[a]);
                const std::uint64_t prefix = namePrefix(attr->name);
                doc.m_attrs.push_back({prefix, attr->name, attr->value});
                if (!n.classAttr && std::strcmp(attr->name, "class") == 0) n.classAttr = attr->value;
            }
            children = &el.children;
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            n.kind = Kind::Text;
            n.text = g->v.text.text;
            break;
        default:
            n.kind = Kind::Other;
            break;
        }
        Node& p = doc.m_nodes[size_t(parent)];
        if (p.lastChild >= 0) {
            doc.m_nodes[size_t(p.lastChild)].nextSibling = index;
            n.prevSibling = p.lastChild;
        } else {
            p.firstChild = index;
        }
        p.lastChild = index;
        doc.m_nodes.push_back(n);
        if (children)
            for (unsigned i = children->length; i-- > 0;) {
                // Gumbo's nodes are read in an order its allocations did not follow: fetch ahead.
                __builtin_prefetch(children->data[i]);
                stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), index);
            }
    }
    return doc;
}

QString HtmlDocument::elementName(int index) const {
    const Node& n = node(index);
    if (n.kind != Kind::Element) return {};
    if (n.customName >= 0) return m_customNames[size_t(n.customName)];
    return knownName(n.tag);
}

bool HtmlDocument::isElement(int index, const char* name) const {
    const Node& n = node(index);
    if (n.kind != Kind::Element) return false;
    if (n.customName >= 0) return m_customNames[size_t(n.customName)] == QLatin1String(name);
    return std::strcmp(gumbo_normalized_tagname(GumboTag(n.tag)), name) == 0;
}

const char* HtmlDocument::findAttribute(const Node& n, std::uint64_t prefix, const char* name) const {
    const Attr* a = m_attrs.data() + n.attrBegin;
    for (const Attr* end = a + n.attrCount; a != end; ++a)
        if (a->prefix == prefix && std::strcmp(a->name, name) == 0) return a->value;
    return nullptr;
}

const char* HtmlDocument::rawAttribute(int index, const char* name) const {
    const Node& n = node(index);
    if (n.kind != Kind::Element) return nullptr;
    return findAttribute(n, namePrefix(name), name);
}

std::optional<QString> HtmlDocument::attribute(int index, const char* name) const {
    const char* v = rawAttribute(index, name);
    if (!v) return std::nullopt;
    return QString::fromUtf8(v);
}

QString HtmlDocument::text(int index) const {
    const Node& n = node(index);
    if (n.kind != Kind::Text) return {};
    return QString::fromUtf8(n.text);
}

template <typename Visit> void HtmlDocument::walk(int from, Visit&& visit) const {
    std::vector<int> stack{from};
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const Node& n = node(i);
        const Walk next = visit(i, n);
        if (next == Walk::stop) return;
        if (next == Walk::past) continue;
        for (int c = n.lastChild; c >= 0; c = node(c).prevSibling)
            stack.push_back(c);
    }
}

QString HtmlDocument::textContent(int index) const {
    QString out;
    walk(index, [&](int i, const Node& n) {
        if (n.kind == Kind::Text) out += text(i);
        return Walk::below;
    });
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

// Reads one selector group left to right: compounds are closed by white space, `>` or `,`, and
// selectors by `,` or the end.
struct HtmlDocument::GroupParser {
    const QString& group;
    qsizetype len = 0;
    qsizetype i = 0;
    Group parsed;
    Selector current;
    Compound compound;
    bool haveCompound = false;
    bool pendingChild = false;

    explicit GroupParser(const QString& g)
        : group(g)
        , len(g.size()) {}

    std::invalid_argument bad() const {
        return std::invalid_argument("bad selector: " + group.toStdString());
    }

    Group run() {
        while (i < len)
            step();
        endSelector();
        parsed.file();
        return std::move(parsed);
    }

    void step() {
        const QChar c = group[i];
        if (c == QLatin1Char(',')) {
            endSelector();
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
            compound.attrs << readAttribute();
            haveCompound = true;
        } else {
            readType();
            haveCompound = true;
        }
    }

    QString readIdent() {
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
    }

    // After the opening bracket: name, an optional `=` or `*=` with its value, the closing bracket.
    Compound::Attr readAttribute() {
        Compound::Attr attr;
        attr.name = readIdent().toLower().toUtf8();
        attr.prefix = namePrefix(attr.name.constData());
        if (i + 1 < len && group[i] == QLatin1Char('*') && group[i + 1] == QLatin1Char('=')) {
            attr.op = Compound::Attr::Contains;
            i += 2;
        } else if (i < len && group[i] == QLatin1Char('=')) {
            attr.op = Compound::Attr::Equals;
            ++i;
        }
        if (attr.op != Compound::Attr::Exists) attr.value = readAttributeValue();
        if (i >= len || group[i] != QLatin1Char(']')) throw bad();
        ++i;
        return attr;
    }

    QByteArray readAttributeValue() {
        const QChar quote = i < len ? group[i] : QChar();
        if (quote != QLatin1Char('"') && quote != QLatin1Char('\'')) return readIdent().toUtf8();
        const qsizetype close = group.indexOf(quote, i + 1);
        if (close < 0) throw bad();
        QByteArray value = group.mid(i + 1, close - i - 1).toUtf8();
        i = close + 1;
        return value;
    }

    void readType() {
        const QString type = readIdent().toLower();
        const GumboTag tag = gumbo_tag_enum(type.toUtf8().constData());
        // Gumbo's names for the few foreign-content tags it knows are not all lower case, and an
        // element's name is gumbo's name for its tag, so only an exact match is a tag type.
        if (tag != GUMBO_TAG_UNKNOWN && knownName(tag) == type) {
            compound.tag = int(tag);
            compound.customType.clear();
        } else {
            compound.tag = -1;
            compound.customType = type;
        }
    }

    void endCompound() {
        if (!haveCompound) return;
        compound.childOfPrevious = pendingChild && !current.steps.isEmpty();
        current.steps.append(compound);
        compound = {};
        haveCompound = false;
        pendingChild = false;
    }

    void endSelector() {
        endCompound();
        if (!current.steps.isEmpty()) parsed.selectors.push_back(current);
        current = {};
    }
};

HtmlDocument::Group HtmlDocument::parseGroup(const QString& group) {
    return GroupParser(group).run();
}

bool HtmlDocument::matchesCompound(int i, const Compound& c) const {
    const Node& n = node(i);
    if (n.kind != Kind::Element) return false;
    if (c.tag >= 0) {
        if (n.tag != c.tag) return false;
    } else if (!c.customType.isEmpty()) {
        if (n.customName < 0 || m_customNames[size_t(n.customName)] != c.customType) return false;
    }
    if (!c.classes.isEmpty()) {
        const char* cls = n.classAttr;
        if (!cls) return false;
        for (const QByteArray& token : c.classes)
            if (!hasClassToken(cls, token)) return false;
    }
    if (!c.id.isEmpty()) {
        static const std::uint64_t idPrefix = namePrefix("id");
        const char* id = findAttribute(n, idPrefix, "id");
        if (!id || c.id != id) return false;
    }
    for (const auto& a : c.attrs) {
        const char* v = findAttribute(n, a.prefix, a.name.constData());
        if (!v) return false;
        if (a.op == Compound::Attr::Equals && a.value != v) return false;
        // An empty substring matches nothing, as in CSS.
        if (a.op == Compound::Attr::Contains && (a.value.isEmpty() || !std::strstr(v, a.value.constData())))
            return false;
    }
    return true;
}

bool HtmlDocument::matches(int index, const Selector& selector) const {
    // Right to left: the last step must match the element itself, earlier steps its ancestors. The
    // nearest matching ancestor is taken without backtracking, which is exact for the two-step
    // selectors the extraction uses.
    int step = int(selector.steps.size()) - 1;
    if (!matchesCompound(index, selector.steps[step])) return false;
    int current = index;
    while (step > 0) {
        const bool child = selector.steps[step].childOfPrevious;
        --step;
        int p = node(current).parent;
        if (child) {
            if (p < 0 || !matchesCompound(p, selector.steps[step])) return false;
            current = p;
        } else {
            while (p >= 0 && !matchesCompound(p, selector.steps[step]))
                p = node(p).parent;
            if (p < 0) return false;
            current = p;
        }
    }
    return true;
}

bool HtmlDocument::matchesAny(int index, const Group& group) const {
    const Node& n = node(index);
    if (n.kind != Kind::Element) return false;
    auto tryAll = [&](const std::vector<int>& candidates) {
        for (int k : candidates)
            if (matches(index, group.selectors[size_t(k)])) return true;
        return false;
    };
    if (tryAll(group.byTag[size_t(n.tag)])) return true;
    if (n.classAttr && tryAll(group.byClass)) return true;
    if (n.attrCount > 0 && tryAll(group.byAttribute)) return true;
    return tryAll(group.any);
}

QList<int> HtmlDocument::selectImpl(const QString& group, bool firstOnly) const {
    const auto selectors = parseGroup(group);
    QList<int> out;
    walk(root(), [&](int i, const Node& n) {
        if (n.kind == Kind::Element && matchesAny(i, selectors)) {
            out << i;
            if (firstOnly) return Walk::stop;
        }
        return Walk::below;
    });
    return out;
}

std::vector<int> HtmlDocument::firstMatches(const QStringList& selectorGroups) const {
    std::vector<Group> groups;
    for (const QString& g : selectorGroups)
        groups.push_back(parseGroup(g));
    std::vector<int> first(groups.size(), -1);
    size_t open = groups.size();
    if (open == 0) return first;
    walk(root(), [&](int i, const Node& n) {
        if (n.kind == Kind::Element) {
            for (size_t k = 0; k < groups.size(); ++k) {
                if (first[k] < 0 && matchesAny(i, groups[k])) {
                    first[k] = i;
                    --open;
                }
            }
        }
        return open > 0 ? Walk::below : Walk::stop;
    });
    return first;
}

std::pair<int, int> HtmlDocument::firstMatchingGroup(const QStringList& selectorGroups) const {
    // All the groups' selectors filed together, each remembering its group, so that an element is
    // looked at once however long the list is.
    Group all;
    std::vector<int> owner;
    for (qsizetype k = 0; k < selectorGroups.size(); ++k) {
        for (Selector& s : parseGroup(selectorGroups[k]).selectors) {
            all.selectors.push_back(std::move(s));
            owner.push_back(int(k));
        }
    }
    all.file();
    // Once group k has matched, only the groups before it can still change the answer, and each of
    // them has been tried on every element before, so its first match is the one found then.
    int best = int(selectorGroups.size());
    int element = -1;
    if (best == 0) return {-1, -1};
    walk(root(), [&](int i, const Node& n) {
        if (n.kind == Kind::Element) {
            int found = best;
            auto consider = [&](const std::vector<int>& candidates) {
                for (int s : candidates)
                    if (owner[size_t(s)] < found && matches(i, all.selectors[size_t(s)]))
                        found = owner[size_t(s)];
            };
            consider(all.byTag[size_t(n.tag)]);
            if (n.classAttr) consider(all.byClass);
            if (n.attrCount > 0) consider(all.byAttribute);
            consider(all.any);
            if (found < best) {
                best = found;
                element = i;
            }
        }
        return best > 0 ? Walk::below : Walk::stop;
    });
    if (element < 0) return {-1, -1};
    return {best, element};
}

int HtmlDocument::removeMatching(const QString& selectorGroup) {
    const auto selectors = parseGroup(selectorGroup);
    std::vector<int> found;
    walk(root(), [&](int i, const Node& n) {
        if (n.kind == Kind::Element && matchesAny(i, selectors)) {
            found.push_back(i);
            return Walk::past; // whatever lies below goes with it
        }
        return Walk::below;
    });
    for (int i : found)
        remove(i);
    return int(found.size());
}

QList<int> HtmlDocument::select(const QString& selectorGroup) const {
    return selectImpl(selectorGroup, false);
}

int HtmlDocument::selectFirst(const QString& selectorGroup) const {
    const auto found = selectImpl(selectorGroup, true);
    return found.isEmpty() ? -1 : found.first();
}
