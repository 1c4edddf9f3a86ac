// HTML to Markdown for the main element of a page. The walk keeps its own stack of pending work so
// that a page nested thousands of elements deep converts like any other, without recursion.

#include "HtmlDocument.h"
#include "LinkContentService.h"
#include "TextWhitespace.h"

#include <QSet>

#include <vector>

namespace {

using Kind = HtmlDocument::Kind;

struct Work {
    enum Type { Visit, Emit, ListItems, BeginQuote, EndQuote } type;
    int node = -1;
    int depth = 0;
    bool ordered = false;
    QString text;
};

bool startsWithJavascript(const QString& href) {
    // Browsers ignore leading white space and control characters before the scheme.
    qsizetype i = 0;
    while (i < href.size() && href[i].unicode() <= 0x20)
        ++i;
    return QStringView(href).mid(i).startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive);
}

const QSet<QString>& skippedElements() {
    static const QSet<QString> names = {
        QStringLiteral("script"), QStringLiteral("style"),    QStringLiteral("nav"),
        QStringLiteral("footer"), QStringLiteral("header"),   QStringLiteral("aside"),
        QStringLiteral("iframe"), QStringLiteral("noscript"), QStringLiteral("form"),
        QStringLiteral("button"), QStringLiteral("input"),    QStringLiteral("select"),
        QStringLiteral("svg")};
    return names;
}

class Converter {
public:
    explicit Converter(const HtmlDocument& doc)
        : m_doc(doc) {
        m_buffers.emplace_back();
    }

    QString run(int element) {
        m_work.push_back({Work::Visit, element, 0});
        while (!m_work.empty()) {
            Work w = std::move(m_work.back());
            m_work.pop_back();
            switch (w.type) {
            case Work::Visit:
                visit(w.node, w.depth);
                break;
            case Work::Emit:
                out() += w.text;
                break;
            case Work::ListItems:
                listItems(w.node, w.depth, w.ordered);
                break;
            case Work::BeginQuote:
                m_buffers.emplace_back();
                break;
            case Work::EndQuote: {
                QString inner = TextWhitespace::trim(m_buffers.back());
                m_buffers.pop_back();
                out() += inner.replace(QLatin1Char('\n'), QStringLiteral("\n> "));
                out() += QStringLiteral("\n\n");
                break;
            }
            }
        }
        return std::move(m_buffers.front());
    }

private:
    QString& out() { return m_buffers.back(); }
    void emitLater(QString text) { m_work.push_back({Work::Emit, -1, 0, false, std::move(text)}); }
    void childrenLater(int node, int depth) {
        for (int c = m_doc.node(node).lastChild; c >= 0; c = m_doc.node(c).prevSibling)
            m_work.push_back({Work::Visit, c, depth});
    }
    // Writes `before` now, then the children, then `after`.
    void wrap(int node, int depth, const QString& before, const QString& after) {
        out() += before;
        emitLater(after);
        childrenLater(node, depth);
    }

    void visit(int index, int depth) {
        const HtmlDocument::Node& n = m_doc.node(index);
        if (n.kind == Kind::Text) {
            const QString text = m_doc.text(index);
            if (TextWhitespace::isBlank(text)) return;
            QString& buffer = out();
            bool inRun = false;
            for (QChar c : text) {
                if (TextWhitespace::isSpace(c.unicode())) {
                    if (!inRun) buffer += QLatin1Char(' ');
                    inRun = true;
                } else {
                    buffer += c;
                    inRun = false;
                }
            }
            return;
        }
        if (n.kind != Kind::Element) return;
        const QString& name = n.name;

        if (name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') &&
            name[1] <= QLatin1Char('6')) {
            const int level = name[1].unicode() - '0';
            wrap(index, depth, QStringLiteral("\n\n") + QString(level, QLatin1Char('#')) + QLatin1Char(' '),
                 QStringLiteral("\n\n"));
        } else if (name == QLatin1String("p") || name == QLatin1String("div")) {
            wrap(index, depth, QStringLiteral("\n\n"), QStringLiteral("\n\n"));
        } else if (name == QLatin1String("br")) {
            out() += QLatin1Char('\n');
        } else if (name == QLatin1String("strong") || name == QLatin1String("b")) {
            wrap(index, depth, QStringLiteral("**"), QStringLiteral("**"));
        } else if (name == QLatin1String("em") || name == QLatin1String("i")) {
            wrap(index, depth, QStringLiteral("*"), QStringLiteral("*"));
        } else if (name == QLatin1String("a")) {
            const QString href = m_doc.attribute(index, "href").value_or(QString());
            if (!href.isEmpty() && !href.startsWith(QLatin1Char('#')) && !startsWithJavascript(href))
                wrap(index, depth, QStringLiteral("["), QStringLiteral("](") + href + QLatin1Char(')'));
            else
                childrenLater(index, depth);
        } else if (name == QLatin1String("code")) {
            const int parent = n.parent;
            if (parent >= 0 && m_doc.isElement(parent, "pre"))
                childrenLater(index, depth);
            else
                wrap(index, depth, QStringLiteral("`"), QStringLiteral("`"));
        } else if (name == QLatin1String("pre")) {
            wrap(index, depth, QStringLiteral("\n\n```\n"), QStringLiteral("\n```\n\n"));
        } else if (name == QLatin1String("blockquote")) {
            out() += QStringLiteral("\n\n> ");
            m_work.push_back({Work::EndQuote});
            childrenLater(index, depth);
            m_work.push_back({Work::BeginQuote});
        } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
            out() += QLatin1Char('\n');
            emitLater(QStringLiteral("\n"));
            m_work.push_back({Work::ListItems, index, depth, name == QLatin1String("ol")});
        } else if (name == QLatin1String("hr")) {
            out() += QStringLiteral("\n\n---\n\n");
        } else if (name == QLatin1String("img")) {
            const QString src = m_doc.attribute(index, "src").value_or(QString());
            if (!src.isEmpty()) {
                QString alt = m_doc.attribute(index, "alt").value_or(QString());
                if (alt.isEmpty()) alt = QStringLiteral("image");
                out() += QStringLiteral("![") + alt + QStringLiteral("](") + src + QLatin1Char(')');
            }
        } else if (name == QLatin1String("table")) {
            wrap(index, depth, QStringLiteral("\n\n"), QStringLiteral("\n\n"));
        } else if (name == QLatin1String("tr")) {
            wrap(index, depth, QStringLiteral("| "), QStringLiteral("\n"));
        } else if (name == QLatin1String("td") || name == QLatin1String("th")) {
            wrap(index, depth, QString(), QStringLiteral(" | "));
        } else if (skippedElements().contains(name)) {
            // Page furniture: nothing, children included.
        } else {
            // Any other element, `li` outside a list included.
            childrenLater(index, depth);
        }
    }

    // Queues the items of a list element at `depth`; only `li` children are items.
    void listItems(int list, int depth, bool ordered) {
        const QString indent = QString(2 * depth, QLatin1Char(' '));
        std::vector<Work> items;
        int number = 0;
        for (int child = m_doc.node(list).firstChild; child >= 0; child = m_doc.node(child).nextSibling) {
            if (!m_doc.isElement(child, "li")) continue;
            ++number;
            items.push_back(
                {Work::Emit, -1, 0, false,
                 indent + (ordered ? QString::number(number) + QStringLiteral(". ") : QStringLiteral("- "))});
            for (int part = m_doc.node(child).firstChild; part >= 0; part = m_doc.node(part).nextSibling) {
                const bool ul = m_doc.isElement(part, "ul"), ol = m_doc.isElement(part, "ol");
                if (ul || ol) {
                    items.push_back({Work::Emit, -1, 0, false, QStringLiteral("\n")});
                    items.push_back({Work::ListItems, part, depth + 1, ol});
                } else {
                    items.push_back({Work::Visit, part, depth});
                }
            }
            items.push_back({Work::Emit, -1, 0, false, QStringLiteral("\n")});
        }
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            m_work.push_back(std::move(*it));
    }

    const HtmlDocument& m_doc;
    std::vector<Work> m_work;
    std::vector<QString> m_buffers;
};

} // namespace

QString LinkContentService::_htmlToMarkdown(const HtmlDocument& doc, int element) {
    return Converter(doc).run(element);
}
