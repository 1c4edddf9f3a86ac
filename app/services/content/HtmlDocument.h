#pragma once
// A parsed HTML page as a flat tree of nodes, built from gumbo's output without recursion so that a
// deeply nested page cannot exhaust the stack. Elements can be removed; `select` understands the
// small selector language the content extraction needs: type, `.class`, `#id`, `[attr]`,
// `[attr="v"]`, `[attr*="v"]`, backslash escapes, the descendant and child (`>`) combinators and
// comma-separated groups.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class HtmlDocument {
public:
    enum class Kind { Document, Element, Text, Other };
    struct Node {
        Kind kind = Kind::Other;
        QString name; // element name in lower case
        QList<QPair<QString, QString>> attributes;
        QStringList classes; // tokens of the class attribute
        QString text;        // text nodes only
        int parent = -1;
        std::vector<int> children;
    };

    static HtmlDocument parse(const QString& html);

    int root() const { return 0; }
    const Node& node(int index) const { return m_nodes[size_t(index)]; }
    bool isElement(int index, const char* name) const;
    std::optional<QString> attribute(int index, const QString& name) const;
    // The text of all text nodes below `index`, in document order.
    QString textContent(int index) const;

    // Every element matching the selector group, in document order.
    QList<int> select(const QString& selectorGroup) const;
    // The first element in document order matching the selector group, or -1.
    int selectFirst(const QString& selectorGroup) const;

    // Detaches the element (and so everything below it) from the tree.
    void remove(int index);

private:
    struct Selector;
    static std::vector<Selector> parseGroup(const QString& group);
    bool matches(int index, const Selector& selector) const;
    QList<int> selectImpl(const QString& group, bool firstOnly) const;

    std::vector<Node> m_nodes;
};
