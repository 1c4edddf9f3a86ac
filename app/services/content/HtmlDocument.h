#pragma once
// A parsed HTML page as a flat tree of nodes over gumbo's output, built and walked without recursion
// so that a deeply nested page cannot exhaust the stack. Elements can be removed; `select`
// understands the small selector language the content extraction needs: type, `.class`, `#id`,
// `[attr]`, `[attr="v"]`, `[attr*="v"]`, backslash escapes, the descendant and child (`>`)
// combinators and comma-separated groups.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct GumboInternalNode;

class HtmlDocument {
public:
    enum class Kind { Document, Element, Text, Other };
    struct Node {
        Kind kind = Kind::Other;
        QString name; // element name in lower case
        int parent = -1;
        int firstChild = -1, lastChild = -1;
        int prevSibling = -1, nextSibling = -1;
        const GumboInternalNode* source = nullptr;
        const char* classAttr = nullptr; // the class attribute, looked up once
    };

    static HtmlDocument parse(const QString& html);

    HtmlDocument(HtmlDocument&&) noexcept;
    HtmlDocument& operator=(HtmlDocument&&) noexcept;
    ~HtmlDocument();

    int root() const { return 0; }
    const Node& node(int index) const { return m_nodes[size_t(index)]; }
    bool isElement(int index, const char* name) const;
    // `name` in lower case.
    std::optional<QString> attribute(int index, const char* name) const;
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

    // Detaches the element (and so everything below it) from the tree.
    void remove(int index);

private:
    HtmlDocument();
    struct Selector;
    struct Arena;
    static std::vector<Selector> parseGroup(const QString& group);
    bool matches(int index, const Selector& selector) const;
    QList<int> selectImpl(const QString& group, bool firstOnly) const;
    const char* rawAttribute(int index, const char* name) const;

    std::unique_ptr<Arena> m_arena; // owns gumbo's output, which the nodes point into
    std::vector<Node> m_nodes;
};
