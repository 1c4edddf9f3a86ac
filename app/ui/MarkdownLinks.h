#pragma once
// The links of a shown Markdown text as a screen reader finds them: the text view's own interface
// has no hyperlinks, so each link gets a stand-in over its words, a "link" named by its text, and
// pressing it goes to the view's one link handler. The stand-ins paint nothing and let the mouse
// through to the text; they follow the document and the view's width.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QTextEdit;
class QWidget;

class MarkdownLinks : public QObject {
    Q_OBJECT
public:
    MarkdownLinks(QTextEdit* view, std::function<void(const QUrl&)> open);

    // Places the stand-ins again on a later turn (several changes in one turn place them once).
    void refresh();
    // The stand-ins, in the order of the text (tests).
    QList<QWidget*> links() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();

    QTextEdit* _view;
    // Compared by address in the filter: while the view is being destroyed its viewport may still
    // send events, and the view can no longer be asked for it.
    QWidget* _viewport;
    std::function<void(const QUrl&)> _open;
    QList<QPointer<QWidget>> _links;
    bool _pending = false;
};
