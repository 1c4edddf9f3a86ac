#include "MarkdownView.h"

#include "ImageLoader.h"
#include "MarkdownLinks.h"
#include "Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {
// Pictures inside the text are decoded at most this high.
constexpr int kImageMaxHeight = 480;

// GitHub's dialect without its task lists, and no HTML.
constexpr int kTaskLists = 0x0800;
const QTextDocument::MarkdownFeatures kFeatures((QTextDocument::MarkdownDialectGitHub & ~kTaskLists) |
                                                QTextDocument::MarkdownNoHTML);

// A plain QTextDocument reads any local file itself when its view turns a picture down; this one
// asks the view and nothing else.
class ViewDocument : public QTextDocument {
public:
    using Loader = std::function<QVariant(int type, const QUrl& name)>;
    ViewDocument(QObject* parent, Loader loader)
        : QTextDocument(parent)
        , _loader(std::move(loader)) {}

protected:
    QVariant loadResource(int type, const QUrl& name) override { return _loader(type, name); }

private:
    Loader _loader;
};

// The line without the markers of the quotes it stands in.
QString unquoted(const QString& line) {
    qsizetype i = 0;
    while (i < line.size() && (line[i] == QLatin1Char('>') || line[i].isSpace()))
        ++i;
    return line.mid(i);
}

bool isFence(const QString& quotedLine) {
    const QString line = unquoted(quotedLine);
    const QString t = line.trimmed();
    const qsizetype indent = line.indexOf(t.isEmpty() ? QString() : t.left(1));
    return indent <= 3 && (t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~")));
}

// Blank, also as the line of a quote ("> ").
bool isBlank(const QString& line) {
    return unquoted(line).trimmed().isEmpty();
}

// "|---|:---:|", the line under a table's header row.
bool isDelimiterRow(const QString& line) {
    static const QRegularExpression row(QStringLiteral(R"(^ {0,3}\|?(\s*:?-+:?\s*\|)*\s*:?-+:?\s*\|?\s*$)"));
    const QString cells = unquoted(line);
    return cells.contains(QLatin1Char('|')) && row.match(cells).hasMatch();
}

// A heading's underline or a horizontal rule, which a mark would turn into text.
bool isRule(const QString& line) {
    static const QRegularExpression rule(QStringLiteral(R"(^ {0,3}(=+|-+|(?:[-*_]\s*){3,})\s*$)"));
    return rule.match(unquoted(line)).hasMatch();
}

bool insideFolder(const QString& path, const QString& folder) {
    const QString root = QFileInfo(folder).canonicalFilePath();
    return !root.isEmpty() && path.startsWith(root + QLatin1Char('/'));
}
} // namespace

MarkdownStyle MarkdownStyle::fromTheme() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    MarkdownStyle style;
    style.body = theme.font(TextStyle::bodyLarge);
    const TextStyle headings[6] = {TextStyle::headlineSmall, TextStyle::titleLarge, TextStyle::titleMedium,
                                   TextStyle::titleSmall,    TextStyle::labelLarge, TextStyle::labelMedium};
    for (int i = 0; i < 6; ++i) {
        style.headings[i] = theme.font(headings[i]);
        style.headings[i].setWeight(QFont::Bold);
    }
    style.code = QFont(QStringLiteral("monospace"));
    style.code.setStyleHint(QFont::Monospace);
    style.code.setPixelSize(style.body.pixelSize() > 0 ? style.body.pixelSize() - 2 : 14);
    style.text = c.textLarge;
    style.headingText = c.onSurface;
    style.link = c.primary;
    style.codeBackground = c.surfaceContainerHighest;
    style.quote = style.body;
    style.quote.setItalic(true);
    if (style.body.pixelSize() > 0) style.quote.setPixelSize(style.body.pixelSize() - 1);
    style.quoteBar = c.primary;
    style.codeRadius = Theme::chipRadius;
    style.bulletGap = Theme::gap;
    style.tableBorder = c.outlineVariant;
    return style;
}

MarkdownView::MarkdownView(QWidget* parent)
    : QTextBrowser(parent)
    , _style(MarkdownStyle::fromTheme()) {
    setObjectName(QStringLiteral("markdownView"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    _links = new MarkdownLinks(this, [this](const QUrl& url) {
        if (_onLink) _onLink(url);
    });
    _adopt(_newDocument());
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (_onLink) _onLink(url);
    });
}

QTextDocument* MarkdownView::_newDocument() {
    return new ViewDocument(this, [this](int type, const QUrl& name) { return loadResource(type, name); });
}

void MarkdownView::_adopt(QTextDocument* doc) {
    // The editor deletes the document it showed, as that one is its child too.
    setDocument(doc);
    _heights.clear();
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this]() {
        if (_fits) updateGeometry();
        _links->refresh();
    });
    _links->refresh();
}

QString MarkdownView::keepLineBreaks(const QString& markdown) {
    QStringList lines = markdown.split(QLatin1Char('\n'));
    // Table rows are lines of their own already; a mark would become a cell. A header row right under
    // a line of text gets a blank line before it, as a table there starts on its own on GitHub too.
    QList<bool> table(lines.size(), false);
    bool inFence = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isFence(lines[i])) {
            inFence = !inFence;
            continue;
        }
        if (inFence || i == 0 || table[i - 1] || !isDelimiterRow(lines[i]) ||
            !lines[i - 1].contains(QLatin1Char('|')) || isBlank(lines[i - 1]))
            continue;
        table[i - 1] = true;
        for (qsizetype j = i; j < lines.size() && !isBlank(lines[j]) && !isFence(lines[j]); ++j)
            table[j] = true;
        if (i >= 2 && !isBlank(lines[i - 2]) && !table[i - 2] && unquoted(lines[i - 1]) == lines[i - 1]) {
            lines.insert(i - 1, QString());
            table.insert(i - 1, false);
            ++i;
        }
    }
    inFence = false;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QString& line = lines[i];
        if (isFence(line)) {
            inFence = !inFence;
            continue;
        }
        if (inFence || table[i] || isBlank(line) || isBlank(lines[i + 1]) || isFence(lines[i + 1]) ||
            isRule(line))
            continue;
        if (line.endsWith(QLatin1String("  ")) || line.endsWith(QLatin1Char('\\'))) continue;
        line += lineBreakMark;
    }
    return lines.join(QLatin1Char('\n'));
}

QString MarkdownView::allowedImagePath(const QUrl& url, const QStringList& folders) {
    QString path;
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (url.scheme().isEmpty())
        path = url.path();
    else
        return {};
    if (path.isEmpty() || QDir::isRelativePath(path)) return {};
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) return {};
    for (const QString& folder : folders)
        if (insideFolder(real, folder)) return real;
    return {};
}

void MarkdownView::setMarkdownText(const QString& markdown) {
    if (markdown == _markdown && !document()->isEmpty()) return;
    _markdown = markdown;
    _render();
}

void MarkdownView::setStyle(const MarkdownStyle& style) {
    _style = style;
    _render();
}

void MarkdownView::setImageFolders(const QStringList& folders) {
    _folders = folders;
    _render();
}

void MarkdownView::setFitsContent(bool fits) {
    _fits = fits;
    setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, fits ? QSizePolicy::Minimum : QSizePolicy::Expanding);
    updateGeometry();
}

void MarkdownView::_render() {
    // Built apart from the view and handed over whole: a document the view already shows is laid
    // out again after every block the reader adds, which costs a long note a tenth of a second.
    QTextDocument* doc = _newDocument();
    doc->setDefaultFont(_style.body);
    doc->setDocumentMargin(0);
    doc->setMarkdown(keepLineBreaks(_markdown), kFeatures);
    _keepBreaks(doc);
    _applyStyle(doc);
    _adopt(doc);
    if (_fits) updateGeometry();
}

QVariant MarkdownView::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource) return {};
    const QString path = allowedImagePath(name, _folders);
    if (path.isEmpty()) return {};
    const QList<ImageLoader::Candidate> candidates{{path, kImageMaxHeight}};
    const QPixmap ready = ImageLoader::instance().cached(candidates);
    if (!ready.isNull()) return ready;
    if (_loading.contains(path)) return {};
    _loading.insert(path);
    ImageLoader::instance().load(candidates, {}, {}, this, [this, name, path](const QPixmap& pixmap) {
        _loading.remove(path);
        if (pixmap.isNull()) return;
        document()->addResource(QTextDocument::ImageResource, name, pixmap);
        _heights.clear();
        document()->markContentsDirty(0, document()->characterCount());
        emit imageLoaded(path);
    });
    return {};
}

QSize MarkdownView::sizeHint() const {
    if (!_fits) return QTextBrowser::sizeHint();
    // The height the text has at the view's own width; asking the document for its size would lay the
    // whole text out at whatever width it last had.
    return {QTextBrowser::sizeHint().width(), heightForWidth(width())};
}

int MarkdownView::heightForWidth(int width) const {
    if (!_fits) return QTextBrowser::heightForWidth(width);
    const int inner = qMax(1, width - 2 * frameWidth());
    if (const auto it = _heights.constFind(inner); it != _heights.constEnd()) return *it;
    QTextDocument* doc = document();
    // Before the view is shown, and while the page around it settles, its layout asks about widths it
    // does not have (yet); a long text laid out for each would cost tens of milliseconds, so those get
    // a guess. The text is laid out for real only at the width the view has; a resize to the width
    // the guess was for asks again.
    if (!isVisible() || inner != viewport()->width()) {
        const QFontMetrics fm(_style.body);
        const double lines =
            double(doc->characterCount()) * fm.averageCharWidth() / inner + doc->blockCount();
        return int(lines * fm.lineSpacing()) + 2 * frameWidth();
    }
    // The document itself is laid out at the width asked, which is the width the view then gets, so
    // the text is laid out once for it. Setting the same width again would lay it out anew.
    if (doc->textWidth() != inner) doc->setTextWidth(inner);
    const int height = int(std::ceil(doc->size().height())) + 2 * frameWidth();
    _heights.insert(inner, height);
    return height;
}

void MarkdownView::showEvent(QShowEvent* event) {
    QTextBrowser::showEvent(event);
    // The guesses given while hidden are asked again.
    if (_fits) updateGeometry();
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (_fits) updateGeometry();
}
