#pragma once
// GitHub-flavoured Markdown, shown read-only and selectable. Raw HTML is shown as text, never
// interpreted. A single line break stays a line break. Pictures come only from files under the
// folders the view is given (a note's media folders), are decoded off the UI thread and appear when
// ready; every other picture (remote, elsewhere on disk) is left out. Every link click goes to the one
// handler the view is given, never to the view itself.

#include <QFont>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTextBrowser>

#include <functional>

struct MarkdownStyle {
    QFont body;
    QFont headings[6];
    QFont code;
    QColor text;
    QColor headingText;
    QColor link;
    QColor codeBackground;
    // Extra space below each paragraph, in pixels.
    int paragraphSpacing = 8;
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

    // The text as the Markdown reader gets it: a single line break outside code blocks becomes a hard
    // break, so it is kept as the person wrote it.
    static QString keepLineBreaks(const QString& markdown);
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
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _render();
    void _applyStyle(QTextDocument* doc);
    QTextDocument* _newDocument();
    void _adopt(QTextDocument* doc);

    QString _markdown;
    MarkdownStyle _style;
    LinkHandler _onLink;
    QStringList _folders;
    QSet<QString> _loading;
    bool _fits = false;
    // Heights by inner width for the text as it is now.
    mutable QHash<int, int> _heights;
};
