#include "MarkdownView.h"

#include "ImageLoader.h"
#include "Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {
// Pictures inside the text are decoded at most this high.
constexpr int kImageMaxHeight = 480;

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

// QTextCharFormat::setFont also writes a zero point size for a font sized in pixels, which then wins
// over the pixel size: set the properties one by one.
void setFontOf(QTextCharFormat& format, const QFont& font) {
    format.setFontFamilies(font.families());
    format.setFontWeight(font.weight());
    format.setFontItalic(font.italic());
    if (font.pixelSize() > 0)
        format.setProperty(QTextFormat::FontPixelSize, font.pixelSize());
    else
        format.setFontPointSize(font.pointSizeF());
    format.setFontFixedPitch(font.fixedPitch());
}

bool isFence(const QString& line) {
    const QString t = line.trimmed();
    const qsizetype indent = line.indexOf(t.isEmpty() ? QString() : t.left(1));
    return indent <= 3 && (t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~")));
}

bool isBlank(const QString& line) {
    return line.trimmed().isEmpty();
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
    });
}

QString MarkdownView::keepLineBreaks(const QString& markdown) {
    QStringList lines = markdown.split(QLatin1Char('\n'));
    bool inFence = false;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QString& line = lines[i];
        if (isFence(line)) {
            inFence = !inFence;
            continue;
        }
        if (inFence || isBlank(line) || isBlank(lines[i + 1]) || isFence(lines[i + 1])) continue;
        if (line.endsWith(QLatin1String("  ")) || line.endsWith(QLatin1Char('\\'))) continue;
        line += QLatin1String("  ");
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
    doc->setMarkdown(keepLineBreaks(_markdown),
                     QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                     QTextDocument::MarkdownNoHTML));
    _applyStyle(doc);
    _adopt(doc);
    if (_fits) updateGeometry();
}

void MarkdownView::_applyStyle(QTextDocument* doc) {
    // Collected first: a changed format may join a fragment with its neighbour under the iterator.
    struct Change {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Change> changes;
    QList<std::pair<QTextBlock, QTextBlockFormat>> blocks;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        const int level = blockFormat.headingLevel();
        blockFormat.setBottomMargin(_style.paragraphSpacing);
        blocks.append({block, blockFormat});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) continue;
            // The reader sizes headings relative to the document's font; our sizes replace that.
            QTextCharFormat change = format;
            change.clearProperty(QTextFormat::FontSizeAdjustment);
            if (format.fontFixedPitch() || blockFormat.nonBreakableLines()) {
                setFontOf(change, _style.code);
                change.setBackground(_style.codeBackground);
            } else if (level > 0) {
                QFont font = _style.headings[std::min(level, 6) - 1];
                font.setItalic(format.fontItalic());
                setFontOf(change, font);
            }
            change.setForeground(format.isAnchor() ? _style.link
                                                   : (level > 0 ? _style.headingText : _style.text));
            changes.append({fragment.position(), fragment.length(), change});
        }
    }
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (const auto& [block, format] : std::as_const(blocks))
        QTextCursor(block).setBlockFormat(format);
    for (const Change& change : std::as_const(changes)) {
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(change.format);
    }
    cursor.endEditBlock();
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
