#pragma once
// GitHub-flavoured Markdown, shown read-only and selectable. Raw HTML is shown as text, never
// interpreted. A single line break stays a line break. Task-list markers ("- [ ] ") are shown as the
// text they are: the app's checklists are the notes' own tappable items, and a box here could not be
// ticked. Pictures come only from files under the
// folders the view is given (a note's media folders), are decoded off the UI thread and appear when
// ready; every other picture (remote, elsewhere on disk) is left out. Every link click goes to the one
// handler the view is given, never to the view itself.

#include <QFont>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTextBlock>
#include <QTextBrowser>

#include <functional>

class MarkdownLinks;

struct MarkdownStyle {
    QFont body;
    QFont headings[6];
    QFont code;
    QColor text;
    QColor headingText;
    QColor link;
    QColor codeBackground;
    // Block quotes: their text, and the bar along their left edge.
    QFont quote;
    QColor quoteBar;
    int quoteBarWidth = 3;
    // From the bar to the quoted text.
    int quoteGap = 12;
    // Extra space below each paragraph, in pixels.
    int paragraphSpacing = 8;
    // The pitch of the lines of paragraphs, list items and quotes, as a multiple of their text size.
    double lineHeight = 1.6;
    // A code block is one rounded box, its text this far inside.
    int codePadding = 12;
    int codeRadius = 8;
    // From a bullet to the text of its item.
    int bulletGap = 8;
    // Tables: one thin line between cells, text this far inside them.
    QColor tableBorder;
    int tableCellPadding = 6;
    // The theme's default: body in bodyLarge, headings from headlineSmall down.
    static MarkdownStyle fromTheme();
};

class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget* parent = nullptr);

    void setMarkdownText(const QString& markdown);
    QString markdownText() const { return _markdown; }
    void setStyle(const MarkdownStyle& style);
    using LinkHandler = std::function<void(const QUrl& url)>;
    void setLinkHandler(LinkHandler handler) { _onLink = std::move(handler); }
    // Pictures are loaded only from files inside these folders (after following links).
    void setImageFolders(const QStringList& folders);
    // The view takes its document's height and does not scroll itself (a part of a longer page).
    void setFitsContent(bool fits);

    // The text as the Markdown reader gets it: a single line break outside code blocks and tables is
    // marked with `lineBreakMark`, which the view turns into a line break inside its paragraph, so the
    // text keeps its lines as the person wrote them.
    static QString keepLineBreaks(const QString& markdown);
    static constexpr QChar lineBreakMark = QChar(0xE000);
    // The file a picture address names, when it lies inside one of `folders`; empty otherwise.
    static QString allowedImagePath(const QUrl& url, const QStringList& folders);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return _fits; }
    int heightForWidth(int width) const override;

signals:
    // A picture arrived and the text was laid out again with it.
    void imageLoaded(const QString& path);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the view paints under the text: code-block boxes, quote bars and bullets.
    struct Decoration {
        enum class Kind { code, quote, bullet } kind;
        QTextBlock first;
        QTextBlock last;
        int level = 0; // a quote's nesting, from 1
    };

    void _render();
    void _keepBreaks(QTextDocument* doc);
    void _applyStyle(QTextDocument* doc);
    void _paintDecorations(QPainter& painter, const QRect& exposed);
    QTextDocument* _newDocument();
    void _adopt(QTextDocument* doc);

    QString _markdown;
    MarkdownStyle _style;
    QList<Decoration> _decorations;
    LinkHandler _onLink;
    MarkdownLinks* _links = nullptr;
    QStringList _folders;
    QSet<QString> _loading;
    bool _fits = false;
    // Heights by inner width for the text as it is now.
    mutable QHash<int, int> _heights;
};
