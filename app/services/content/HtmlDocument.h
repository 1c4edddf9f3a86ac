#pragma once
// A parsed HTML page as a flat tree of nodes over gumbo's output, built and walked without recursion
// so that a deeply nested page cannot exhaust the stack. Elements can be removed; `select`
// understands the small selector language the content extraction needs: type, `.class`, `#id`,
// `[attr]`, `[attr="v"]`, `[attr*="v"]`, backslash escapes, the descendant and child (`>`)
// combinators and comma-separated groups.
//
// What the selectors and the Markdown conversion look at (tag, class, attribute list, where the text
// is) is gathered into two contiguous arrays while the tree is built, so walks do not chase gumbo's
// nodes through memory.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class HtmlDocument {
public:
    enum class Kind : std::uint8_t { Document, Element, Text, Other };
    struct Node {
        int parent = -1;
        int firstChild = -1, lastChild = -1;
        int prevSibling = -1, nextSibling = -1;
        Kind kind = Kind::Other;
        int tag = -1;        // elements: gumbo's tag number (a GumboTag)
        int customName = -1; // elements gumbo does not know: index of the written name
        int attrBegin = 0, attrCount = 0;
        const char* text = nullptr;      // text nodes: the text, UTF-8
        const char* classAttr = nullptr; // elements: the class attribute, if any
    };

    // Elements are nested at most this deep, as in the common browser engines (see HtmlNesting).
    static constexpr int kMaxDepth = 512;

    static HtmlDocument parse(const QString& html);

    HtmlDocument(HtmlDocument&&) noexcept;
    HtmlDocument& operator=(HtmlDocument&&) noexcept;
    ~HtmlDocument();

    int root() const { return 0; }
    const Node& node(int index) const { return m_nodes[size_t(index)]; }
    // The element name in lower case; empty for other nodes.
    QString elementName(int index) const;
    bool isElement(int index, const char* name) const;
    // `name` in lower case.
    std::optional<QString> attribute(int index, const char* name) const;
    // The attribute's value as gumbo gives it (UTF-8), or null when it is missing.
    const char* rawAttribute(int index, const char* name) const;
    // The text of a text node.
    QString text(int index) const;
    // The text of all text nodes below `index`, in document order.
    QString textContent(int index) const;

    // Every element matching the selector group, in document order.
    QList<int> select(const QString& selectorGroup) const;
    // The first element in document order matching the selector group, or -1.
    int selectFirst(const QString& selectorGroup) const;

    // For each selector group of the list, the first matching element in document order (or -1),
    // found in one walk of the tree.
    std::vector<int> firstMatches(const QStringList& selectorGroups) const;
    // The first group of the list that matches anything, with its first match in document order;
    // {-1, -1} when none does. Walks the tree once and stops as soon as the answer is certain.
    std::pair<int, int> firstMatchingGroup(const QStringList& selectorGroups) const;

    // Detaches the element (and so everything below it) from the tree.
    void remove(int index);
    // Removes every element matching the selector group; returns how many were removed. Matches
    // below a removed element go with it.
    int removeMatching(const QString& selectorGroup);

private:
    HtmlDocument();
    struct Compound;
    struct Selector;
    struct Group;
    struct GroupParser;
    struct Arena;
    struct SpareMemory;
    struct Attr {
        std::uint64_t prefix; // the name's first eight bytes, zero-padded: a cheap first comparison
        const char* name;
        const char* value;
    };
    static Group parseGroup(const QString& group);
    bool matchesCompound(int index, const Compound& compound) const;
    bool matches(int index, const Selector& selector) const;
    bool matchesAny(int index, const Group& group) const;
    QList<int> selectImpl(const QString& group, bool firstOnly) const;
    // Visits `from` and the nodes below it in document order with an explicit stack (pages nest
    // deeper than the call stack allows). `visit(index, node)` says whether to go below the node,
    // to go past it, or to stop.
    enum class Walk { below, past, stop };
    template <typename Visit> void walk(int from, Visit&& visit) const;
    const char* findAttribute(const Node& n, std::uint64_t prefix, const char* name) const;

    std::unique_ptr<Arena> m_arena; // owns gumbo's output, which the nodes point into
    std::vector<Node> m_nodes;
    std::vector<Attr> m_attrs;
    std::vector<QString> m_customNames;
};
