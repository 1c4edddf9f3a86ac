#include "MarkdownLinks.h"

#include "Accessibility.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {
struct Link {
    int start = 0;
    int end = 0;
    QString href;
    QString text;
};

// The anchors of the document, a run of fragments with one address each.
QList<Link> anchorsOf(const QTextDocument& doc) {
    QList<Link> out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isAnchor()) continue;
            const QString href = fragment.charFormat().anchorHref();
            if (href.isEmpty()) continue;
            if (!out.isEmpty() && out.last().href == href && out.last().end == fragment.position()) {
                out.last().end = fragment.position() + fragment.length();
                out.last().text += fragment.text();
            } else {
                out.append(
                    {fragment.position(), fragment.position() + fragment.length(), href, fragment.text()});
            }
        }
    }
    return out;
}

QString spoken(QString text, const QString& href) {
    // Kept line breaks are U+2028 inside a paragraph; an image's replacement character reads as nothing.
    text.replace(QChar::LineSeparator, QLatin1Char(' ')).remove(QChar::ObjectReplacementCharacter);
    text = text.simplified();
    return text.isEmpty() ? href : text;
}
} // namespace

MarkdownLinks::MarkdownLinks(QTextEdit* view, std::function<void(const QUrl&)> open)
    : QObject(view)
    , _view(view)
    , _viewport(view->viewport())
    , _open(std::move(open)) {
    // The stand-ins lie in the viewport's coordinates: they move when it scrolls or changes width.
    _viewport->installEventFilter(this);
    connect(_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &MarkdownLinks::refresh);
    connect(_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &MarkdownLinks::refresh);
}

bool MarkdownLinks::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _viewport && event->type() == QEvent::Resize) refresh();
    return QObject::eventFilter(watched, event);
}

void MarkdownLinks::refresh() {
    if (_pending) return;
    _pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pending = false;
            _place();
        },
        Qt::QueuedConnection);
}

QList<QWidget*> MarkdownLinks::links() const {
    QList<QWidget*> out;
    for (const QPointer<QWidget>& w : _links)
        if (w) out.append(w);
    return out;
}

void MarkdownLinks::_place() {
    const QList<Link> anchors = anchorsOf(*_view->document());
    QWidget* viewport = _view->viewport();
    while (_links.size() > anchors.size())
        delete _links.takeLast().data();
    for (qsizetype i = 0; i < anchors.size(); ++i) {
        const Link& link = anchors[i];
        if (i == _links.size() || !_links[i]) {
            auto* standIn = new QWidget(viewport);
            standIn->setObjectName(QStringLiteral("markdownLink"));
            standIn->setAttribute(Qt::WA_TransparentForMouseEvents);
            standIn->setFocusPolicy(Qt::NoFocus);
            Accessibility::setTraits(standIn, {QAccessible::Link, [this, standIn] {
                                                   if (_open) _open(QUrl(standIn->accessibleDescription()));
                                               }});
            if (i == _links.size())
                _links.append(standIn);
            else
                _links[i] = standIn;
        }
        QWidget* standIn = _links[i];
        standIn->setAccessibleName(spoken(link.text, link.href));
        standIn->setAccessibleDescription(link.href);
        QTextCursor from(_view->document());
        from.setPosition(link.start);
        QTextCursor to(_view->document());
        to.setPosition(link.end);
        const QRect first = _view->cursorRect(from);
        const QRect last = _view->cursorRect(to);
        // A link that wraps takes its first line to the view's edge.
        const QRect box = first.top() == last.top()
                              ? first.united(last)
                              : QRect(first.topLeft(), QPoint(viewport->width() - 1, first.bottom()));
        standIn->setGeometry(box.adjusted(0, 0, 1, 0));
        standIn->show();
    }
}
