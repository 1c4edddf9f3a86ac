/*
 * Tests MarkdownView from its string-level line-break rewrite up to the pixels it paints. The
 * early tests call static helpers (keepLineBreaks, allowedImagePath) directly and read the
 * QTextDocument blocks, formats and tables the view builds. The later tests show a real widget and
 * render it with kit_pixels onto a transparent image, then compare colours at positions taken from
 * the text layout. The shared helpers are shownView, blockStarting, linesOf, sixteen and
 * anchorsOf. Each test builds its own view, so no state carries from one test to the next.
 */
#include "ui/MarkdownView.h"
#include "KitPixels.h"
#include "support/RunTask.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextTable>
#include <QVBoxLayout>

#include <cmath>

#include <gtest/gtest.h>

// A single newline between lines of text gets the mark before it. Blank lines, two trailing
// spaces, a trailing backslash, fenced code, table rows and setext or rule lines keep their
// newline as it is. A table row right under text gets a blank line in front, so "Intro\n| a |…"
// becomes "Intro\n\n| a |…".
TEST(MarkdownView, SingleLineBreaksAreKeptOutsideCodeBlocks) {
    struct Case {
        const char* in;
        const char* out; // '~' stands for the mark of a kept line break
    };
    const Case cases[] = {
        {"a\nb", "a~\nb"},
        {"a\n\nb", "a\n\nb"},
        {"a  \nb", "a  \nb"},
        {"a\\\nb", "a\\\nb"},
        {"```\ncode\nmore\n```\nafter", "```\ncode\nmore\n```\nafter"},
        {"text\n```\nx\n```", "text\n```\nx\n```"},
        {"- one\n- two", "- one~\n- two"},
        {"last", "last"},
        // Table rows stay as they are; one right under a line of text starts a table of its own.
        {"| a | b |\n|---|:-:|\n| 1 | 2 |\n\nnext", "| a | b |\n|---|:-:|\n| 1 | 2 |\n\nnext"},
        {"Intro\n| a | b |\n| --- | --- |\n| 1 | 2 |", "Intro\n\n| a | b |\n| --- | --- |\n| 1 | 2 |"},
        {"> a | b\n> --- | ---", "> a | b\n> --- | ---"},
        // A heading's underline and a rule stay what they are.
        {"Title\n===\nbody", "Title~\n===\nbody"},
        {"above\n***\nbelow", "above~\n***\nbelow"},
    };
    for (const Case& c : cases) {
        QString expected = QString::fromUtf8(c.out);
        // The '~' placeholder is swapped for the real mark here, so the table stays readable
        // whatever character lineBreakMark is.
        expected.replace(QLatin1Char('~'), MarkdownView::lineBreakMark);
        EXPECT_EQ(MarkdownView::keepLineBreaks(QString::fromUtf8(c.in)), expected) << c.in;
    }

    // Through a real view, the kept break comes out of toPlainText as a plain newline, and the
    // mark never shows.
    MarkdownView view;
    view.setMarkdownText(QStringLiteral("first line\nsecond line"));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("first line\nsecond line"));
}

TEST(MarkdownView, AKeptLineBreakStaysInsideItsParagraphOrListItem) {
    MarkdownView view;
    view.setMarkdownText(QStringLiteral("first line\nsecond line\n\n- one\ncontinued\n- two\n\n1. a\n2. b"));
    QStringList texts;
    QList<bool> listed;
    // Each block's text is recorded along with whether it belongs to a list, so the test sees
    // where the kept breaks landed.
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
        texts << b.text();
        listed << (b.textList() != nullptr);
    }
    const QChar br = QChar::LineSeparator;
    // A kept break becomes QChar::LineSeparator inside one block rather than a new block, so "one"
    // and "continued" stay a single list item.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("first line") + br + QStringLiteral("second line"),
                                  QStringLiteral("one") + br + QStringLiteral("continued"),
                                  QStringLiteral("two"), QStringLiteral("a"), QStringLiteral("b")}));
    // The first paragraph is the only block outside a list; the numbered items count as listed
    // too.
    EXPECT_EQ(listed, (QList<bool>{false, true, true, true, true}));
    EXPECT_FALSE(view.toPlainText().contains(MarkdownView::lineBreakMark));
}

TEST(MarkdownView, RawHtmlIsShownAsTextAndHeadingsAndLinksAreStyled) {
    MarkdownView view;
    MarkdownStyle style = MarkdownStyle::fromTheme();
    // A distinctive link colour means the foreground check can only pass if the style's own colour
    // is applied.
    style.link = QColor(0x12, 0x34, 0x56);
    view.setStyle(style);
    view.setMarkdownText(
        QStringLiteral("# Title\n\n<b>bold?</b> <img src=\"x.png\">\n\n[site](https://example.org)"));
    const QString plain = view.toPlainText();
    // Raw tags come through as literal text, not as bold or an image.
    EXPECT_TRUE(plain.contains(QStringLiteral("<b>bold?</b>"))) << plain.toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("<img src=\"x.png\">")));
    const QTextBlock heading = view.document()->begin();
    EXPECT_EQ(heading.blockFormat().headingLevel(), 1);
    // A level-1 heading takes its font size from the first entry of style.headings.
    EXPECT_EQ(heading.begin().fragment().charFormat().font().pixelSize(), style.headings[0].pixelSize());
    const QTextBlock link = view.document()->lastBlock();
    const QTextCharFormat linkFormat = link.begin().fragment().charFormat();
    EXPECT_TRUE(linkFormat.isAnchor());
    EXPECT_EQ(linkFormat.foreground().color(), style.link);
    EXPECT_TRUE(linkFormat.fontUnderline());
}

TEST(MarkdownView, EveryLinkClickGoesToTheHandler) {
    MarkdownView view;
    QList<QUrl> clicked;
    view.setLinkHandler([&](const QUrl& url) { clicked.append(url); });
    view.setMarkdownText(QStringLiteral("[here](file:///etc/passwd)"));
    view.resize(400, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Emitting anchorClicked stands in for a click. The handler must get the URL unchanged, even a
    // file URL.
    emit view.anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0].toString(), "file:///etc/passwd");
    // The view never follows a link itself.
    EXPECT_EQ(view.source(), QUrl());
    EXPECT_TRUE(view.toPlainText().contains(QStringLiteral("here")));
}

TEST(MarkdownView, PicturesOnlyFromInsideTheGivenFolders) {
    QTemporaryDir dir;
    const QString media = dir.filePath(QStringLiteral("images"));
    const QString elsewhere = dir.filePath(QStringLiteral("other"));
    QDir().mkpath(media);
    QDir().mkpath(elsewhere);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(media + QStringLiteral("/in.png")));
    ASSERT_TRUE(picture.save(elsewhere + QStringLiteral("/out.png")));
    // in.png lies inside the allowed folder and out.png outside it. link.png sits inside but
    // points outside, so a path check alone would pass it.
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/out.png"), media + QStringLiteral("/link.png")));
    const QStringList folders{media};
    struct Case {
        QUrl url;
        bool allowed;
    };
    // A bare absolute path without a file scheme is allowed. Parent traversal, the outward
    // symlink, a relative name, an http URL and a missing file are all refused, which shows as an
    // empty result.
    const Case cases[] = {
        {QUrl::fromLocalFile(media + QStringLiteral("/in.png")), true},
        {QUrl(media + QStringLiteral("/in.png")), true},
        {QUrl::fromLocalFile(elsewhere + QStringLiteral("/out.png")), false},
        {QUrl::fromLocalFile(media + QStringLiteral("/../other/out.png")), false},
        {QUrl::fromLocalFile(media + QStringLiteral("/link.png")), false},
        {QUrl(QStringLiteral("in.png")), false},
        {QUrl(QStringLiteral("https://example.org/in.png")), false},
        {QUrl::fromLocalFile(media + QStringLiteral("/missing.png")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!MarkdownView::allowedImagePath(c.url, folders).isEmpty(), c.allowed)
            << c.url.toString().toStdString();

    MarkdownView view;
    view.setImageFolders(folders);
    QSignalSpy loaded(&view, &MarkdownView::imageLoaded);
    view.setMarkdownText(QStringLiteral("![a](%1)\n\n![b](%2)")
                             .arg(QUrl::fromLocalFile(media + QStringLiteral("/in.png")).toString(),
                                  QUrl::fromLocalFile(elsewhere + QStringLiteral("/out.png")).toString()));
    view.resize(300, 300);
    view.show();
    // The test waits for the first load, then pumps 50 ms more so that a late load of the refused
    // picture would still be counted.
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() >= 1; }));
    pumpEvents(std::chrono::milliseconds(50));
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_TRUE(loaded[0][0].toString().endsWith(QStringLiteral("/images/in.png")));
}

TEST(MarkdownView, FittingViewTakesTheHeightOfItsText) {
    MarkdownView view;
    view.setFitsContent(true);
    view.setMarkdownText(QStringLiteral("one"));
    const int shortHeight = view.heightForWidth(300);
    view.setMarkdownText(QStringLiteral("one\n\ntwo\n\nthree\n\nfour"));
    // Four paragraphs must be taller than three times one paragraph, because the spacing between
    // paragraphs adds height too.
    EXPECT_GT(view.heightForWidth(300), 3 * shortHeight);
    // Even a very narrow width yields a positive height.
    EXPECT_GT(view.heightForWidth(60), 0);
}

TEST(MarkdownView, AFittingViewInALayoutEndsAtTheHeightOfItsTextAtItsOwnWidth) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* view = new MarkdownView(&page);
    view->setFitsContent(true);
    QString text;
    for (int i = 0; i < 40; ++i)
        text +=
            QStringLiteral("A paragraph that wraps over more than one line of a narrow page, number %1.\n\n")
                .arg(i);
    view->setMarkdownText(text);
    layout->addWidget(view);
    // The stretch below the view leaves it free to end at its text's height instead of filling the
    // page.
    layout->addStretch(1);
    page.resize(420, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Guesses for widths the view does not have give way to the text's real height at its own width.
    ASSERT_TRUE(pumpUntil([&] {
        // The view has settled once the document is laid out at the viewport's own width and the
        // widget's height equals the rounded-up document height.
        return view->document()->textWidth() == view->viewport()->width() &&
               view->height() == int(std::ceil(view->document()->size().height()));
    }));
    // A narrower page makes the text rewrap and grow taller, and the same condition must be
    // reached again.
    page.resize(300, 300);
    ASSERT_TRUE(pumpUntil([&] {
        return view->document()->textWidth() == view->viewport()->width() &&
               view->height() == int(std::ceil(view->document()->size().height()));
    }));
}

namespace {
// A view of `markdown` in `style`, shown at `width` and tall enough for all of it.
std::unique_ptr<MarkdownView> shownView(const QString& markdown, const MarkdownStyle& style,
                                        int width = 400) {
    auto view = std::make_unique<MarkdownView>();
    view->setStyle(style);
    view->setMarkdownText(markdown);
    // A height of 600 is meant to leave all of the text visible, so every block's lines can be
    // found in the rendered image.
    view->resize(width, 600);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
}

QTextBlock blockStarting(const MarkdownView& view, const QString& text) {
    // This returns the first block whose text begins with `text`. If none does, it records a
    // failure and returns an invalid block.
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(text)) return b;
    ADD_FAILURE() << "no block starts with " << text.toStdString();
    return {};
}

// The top and bottom of a block's lines, in view coordinates.
std::pair<int, int> linesOf(const QTextBlock& block) {
    const QTextLayout* layout = block.layout();
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    const qreal y = layout->position().y();
    // The top is rounded up and the bottom rounded down minus one, so both rows lie fully inside
    // the lines. For example, a layout at y 10.3 with a last line at 25.6 and a height of 25.6
    // gives top 11 and bottom floor(61.5)-1 = 60.
    return {int(std::ceil(y + layout->lineAt(0).y())), int(std::floor(y + last.y() + last.height())) - 1};
}

MarkdownStyle sixteen() {
    MarkdownStyle style = MarkdownStyle::fromTheme();
    style.body.setPixelSize(16);
    style.quote.setPixelSize(15);
    return style;
}
} // namespace

TEST(MarkdownView, AQuoteIsItalicAndSetOffByABarInTheQuoteColour) {
    MarkdownStyle style = sixteen();
    style.quoteBar = QColor(0x12, 0x34, 0x56);
    const auto view = shownView(
        QStringLiteral("Before\n\n> Quoted words here\n> and a second line\n>\n> more\n\nAfter"), style);
    const QTextBlock first = blockStarting(*view, QStringLiteral("Quoted"));
    const QTextBlock last = blockStarting(*view, QStringLiteral("more"));
    const QTextCharFormat format = first.begin().fragment().charFormat();
    EXPECT_TRUE(format.fontItalic());
    EXPECT_EQ(format.property(QTextFormat::FontPixelSize).toInt(), 15);
    // The text must start past the bar and its gap.
    EXPECT_GE(first.layout()->lineAt(0).x(), style.quoteBarWidth + style.quoteGap);

    const QImage image = kit_pixels::render(*view);
    const int top = linesOf(first).first, bottom = linesOf(last).second;
    // On every row from the first quoted line to the last, columns 0 and quoteBarWidth-1 must hold
    // the bar colour and column quoteBarWidth+1 must be transparent. This pins the bar's exact
    // width.
    for (int y = top; y <= bottom; ++y) {
        EXPECT_EQ(kit_pixels::at(image, 0, y), style.quoteBar) << y;
        EXPECT_EQ(kit_pixels::at(image, style.quoteBarWidth - 1, y), style.quoteBar) << y;
        EXPECT_EQ(kit_pixels::at(image, style.quoteBarWidth + 1, y).alpha(), 0) << y;
    }
    const auto before = linesOf(blockStarting(*view, QStringLiteral("Before")));
    // Beside the "Before" paragraph there is no bar.
    EXPECT_EQ(kit_pixels::at(image, 0, (before.first + before.second) / 2).alpha(), 0);
}

// The pitch is 1.6 times the font's pixel size: 16 × 1.6 = 25.6 for body text and lists, and 15 ×
// 1.6 = 24.0 for quotes.
TEST(MarkdownView, TextLinesArePitchedAtOnePointSixTimesTheirSize) {
    const auto view = shownView(
        QStringLiteral(
            "A paragraph long enough to wrap over several lines of a narrow view, and then some.\n\n"
            "one\ntwo\nthree\n\n- an item that also wraps over more than one line here\n\n"
            "> a quote that wraps over more than one line as well"),
        sixteen(), 240);
    struct Case {
        const char* block;
        double pitch;
    };
    for (const Case& c :
         {Case{"A paragraph", 25.6}, Case{"one", 25.6}, Case{"an item", 25.6}, Case{"a quote", 24.0}}) {
        const QTextLayout* layout = blockStarting(*view, QString::fromUtf8(c.block)).layout();
        ASSERT_GE(layout->lineCount(), 2) << c.block;
        for (int i = 1; i < layout->lineCount(); ++i)
            EXPECT_NEAR(layout->lineAt(i).y() - layout->lineAt(i - 1).y(), c.pitch, 0.05) << c.block;
    }
}

TEST(MarkdownView, ACodeBlockIsOneRoundedBox) {
    MarkdownStyle style = sixteen();
    style.codeBackground = QColor(0x20, 0x40, 0x60);
    // One case puts the code block first in the document, which checks that room is left above its
    // box.
    for (const QString& markdown : {QStringLiteral("Before\n\n```\nfirst\nsecond\nthird\n```\n\nAfter"),
                                    QStringLiteral("```\nfirst\nsecond\nthird\n```")}) {
        const auto view = shownView(markdown, style);
        const QTextBlock first = blockStarting(*view, QStringLiteral("first"));
        const QTextBlock last = blockStarting(*view, QStringLiteral("third"));
        // No line carries its own background, so the box is painted as one shape rather than as a
        // strip per line.
        for (QTextBlock b = first; b.isValid() && b != last.next(); b = b.next())
            EXPECT_EQ(b.begin().fragment().charFormat().background().style(), Qt::NoBrush);

        const QImage image = kit_pixels::render(*view);
        // The box reaches codePadding beyond the first and last lines of code.
        const int top = linesOf(first).first - style.codePadding;
        const int bottom = linesOf(last).second + style.codePadding;
        ASSERT_GE(top, 0) << markdown.toStdString();
        // Inside the box's left padding, from its top to its bottom, lines and the room between them.
        const int x = style.codePadding / 2;
        // Rows within codeRadius of each end are skipped, because the rounded corners leave them
        // partly unpainted.
        for (int y = top + style.codeRadius; y <= bottom - style.codeRadius; ++y)
            EXPECT_EQ(kit_pixels::at(image, x, y), style.codeBackground) << y;
        // Two pixels in from the right edge is still inside the box, so the box spans the view's
        // width.
        EXPECT_EQ(kit_pixels::at(image, view->width() - 2, (top + bottom) / 2), style.codeBackground);
        // Rounded corners, and nothing painted outside the box.
        EXPECT_EQ(kit_pixels::at(image, 0, top).alpha(), 0);
        EXPECT_EQ(kit_pixels::at(image, 0, bottom).alpha(), 0);
        // The row two above the box is checked only when it lies inside the image.
        if (top >= 2) {
            EXPECT_EQ(kit_pixels::at(image, x, top - 2).alpha(), 0);
        }
        EXPECT_EQ(kit_pixels::at(image, x, bottom + 2).alpha(), 0);
    }
}

TEST(MarkdownView, AGitHubTableKeepsItsCellsAndItsBoldHeader) {
    // The case with "Shopping\n" relies on keepLineBreaks inserting a blank line so that the table
    // is still recognised.
    for (const QString& intro : {QString(), QStringLiteral("Shopping\n")}) {
        const auto view = shownView(intro + QStringLiteral("| Item | Qty | Shop |\n|---|---|---|\n"
                                                           "| Flour | 2 | Mill |\n| Salt | 1 | Market |"),
                                    sixteen());
        QTextTable* table = nullptr;
        // The scan stops at the first block that sits inside a table.
        for (QTextBlock b = view->document()->begin(); b.isValid() && !table; b = b.next())
            table = QTextCursor(b).currentTable();
        ASSERT_NE(table, nullptr) << intro.toStdString();
        ASSERT_EQ(table->rows(), 3);
        ASSERT_EQ(table->columns(), 3);
        const QStringList expected{"Item", "Qty", "Shop", "Flour", "2", "Mill", "Salt", "1", "Market"};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                QTextCursor text = cell.firstCursorPosition();
                // Selecting from the cell's first to its last cursor position yields exactly that
                // cell's text.
                text.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                EXPECT_EQ(text.selectedText(), expected[row * 3 + column]);
                const QTextBlock block = cell.firstCursorPosition().block();
                // Only the header row, row 0, is bold.
                EXPECT_EQ(block.begin().fragment().charFormat().fontWeight() >= QFont::Bold, row == 0)
                    << row << "," << column;
            }
        }
        // Every cell of a row on one line: the header's first cell did not drop below the others.
        const auto y = [&](int row, int column) {
            const QTextBlock b = table->cellAt(row, column).firstCursorPosition().block();
            // This gives the top of a cell's first line in document coordinates, so the header
            // cells can be compared on one baseline.
            return b.layout()->position().y() + b.layout()->lineAt(0).y();
        };
        EXPECT_EQ(y(0, 0), y(0, 1));
        EXPECT_EQ(y(0, 0), y(0, 2));
    }
}

TEST(MarkdownView, TaskMarkersOutsideTheChecklistStayText) {
    const auto view = shownView(
        QStringLiteral("* [ ] star item\n - [ ] spaced item\nplain after\n\n- [x] ticked"), sixteen());
    QStringList texts;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        // None of these blocks gets a checkbox marker.
        EXPECT_EQ(b.blockFormat().marker(), QTextBlockFormat::MarkerType::NoMarker) << b.text().toStdString();
        texts << b.text();
    }
    // "plain after" joins the item above it through a kept break rather than starting a paragraph.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("[ ] star item"),
                                  QStringLiteral("[ ] spaced item") + QChar::LineSeparator +
                                      QStringLiteral("plain after"),
                                  QStringLiteral("[x] ticked")}));
}

TEST(MarkdownView, ABulletStandsClearOfItsText) {
    MarkdownStyle style = sixteen();
    style.text = QColor(0x30, 0x30, 0x30);
    const auto view = shownView(QStringLiteral("- item\n* other"), style);
    const QImage image = kit_pixels::render(*view);
    for (const QString& item : {QStringLiteral("item"), QStringLiteral("other")}) {
        const QTextBlock block = blockStarting(*view, item);
        const QTextLine line = block.layout()->lineAt(0);
        const int textLeft = int(block.layout()->position().x() + line.naturalTextRect().left());
        const auto [top, bottom] = linesOf(block);
        int bulletRight = -1;
        // This records the rightmost painted column left of the text, across the rows of the
        // item's line, which is the bullet's right edge.
        for (int x = 0; x < textLeft; ++x)
            for (int y = top; y <= bottom; ++y)
                if (kit_pixels::at(image, x, y).alpha() > 0) bulletRight = x;
        ASSERT_GE(bulletRight, 0) << "no bullet before " << item.toStdString();
        // The clear columns between bullet and text must reach bulletGap-1. For example, with
        // textLeft 30 and bulletRight 20 there are 9 clear columns.
        EXPECT_GE(textLeft - bulletRight - 1, style.bulletGap - 1) << item.toStdString();
    }
}

namespace {
// The anchors of the rendered text in reading order: the middle of each and the address it holds.
QList<std::pair<int, QString>> anchorsOf(const QTextDocument* doc) {
    struct Anchor {
        int start;
        int end;
        QString href;
    };
    QList<Anchor> anchors;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString href = fragment.charFormat().anchorHref();
            if (href.isEmpty()) continue;
            // Adjacent fragments with the same href are merged into one anchor, so a link split by
            // formatting still counts once.
            if (!anchors.isEmpty() && anchors.last().href == href &&
                anchors.last().end == fragment.position())
                anchors.last().end += fragment.length();
            else
                anchors.append({fragment.position(), fragment.position() + fragment.length(), href});
        }
    QList<std::pair<int, QString>> out;
    for (const Anchor& a : anchors)
        out.append({(a.start + a.end) / 2, a.href});
    return out;
}
} // namespace

// A link keeps its address wherever it stands: first, inside or last on a line, on the first, a
// middle or the last line of a paragraph whose line breaks are kept, and it opens that address by
// mouse and by keyboard.
TEST(MarkdownView, ALinkOpensItsOwnAddressWhereverItStandsInTheText) {
    // A loopback address with a port, plus a query string in the second address, checks that both
    // survive intact.
    const QString a = QStringLiteral("http://127.0.0.1:8080/lighthouse.html");
    const QString b = QStringLiteral("https://example.org/bike.html?x=1");
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"bare links, each on a line", "Reading list\n" + a + "\n" + b},
        {"bare links first on their lines", a + " is the first\n" + b + " the second\nthird line"},
        {"bare links inside their lines", "see " + a + " today\nand " + b + " tomorrow\nnext"},
        {"a bare link last on a middle line", "one\nsee " + a + "\nthree " + b},
        {"angle links, each on a line", "Reading list\n<" + a + ">\n<" + b + ">"},
        {"an angle link inside a line", "Source: <" + a + "> kept\nnext " + "<" + b + ">"},
        {"text links, each on a line", "Reading list\n[lighthouse](" + a + ")\n[bike](" + b + ")"},
        {"text links inside lines", "a [lighthouse](" + a + ") b\nc [bike](" + b + ") d"},
        {"a link in a list item", "- " + a + "\n  more\n- [bike](" + b + ")"},
        {"a link in a quote", "> " + a + "\n> " + b},
        {"links of fetched content", "Source: " + a + "\nThe text.\n\nSource: " + b + "\nMore."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MarkdownView view;
        QList<QUrl> opened;
        view.setLinkHandler([&](const QUrl& url) { opened.append(url); });
        view.setMarkdownText(c.text);
        view.resize(700, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const auto anchors = anchorsOf(view.document());
        QStringList hrefs;
        for (const auto& anchor : anchors)
            hrefs << anchor.second;
        // Exactly a then b must come out. No trailing word may join a bare link, and no link may
        // be lost or doubled.
        EXPECT_EQ(hrefs.join(u' ').toStdString(), QStringList({a, b}).join(u' ').toStdString());
        EXPECT_FALSE(view.toPlainText().contains(MarkdownView::lineBreakMark));

        // By keyboard: Tab to each link in turn, Enter opens it.
        view.setFocus();
        // Each Tab moves focus to the next link, and Return opens it, giving a then b.
        for (int i = 0; i < anchors.size(); ++i) {
            QTest::keyClick(&view, Qt::Key_Tab);
            QTest::keyClick(&view, Qt::Key_Return);
        }
        // By mouse: a click on each link.
        for (const auto& anchor : anchors) {
            QTextCursor at(view.document());
            at.setPosition(anchor.first);
            // The centre of the cursor rectangle at the anchor's midpoint lies over the link text.
            const QPoint point = view.cursorRect(at).center();
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
        }
        QStringList urls;
        for (const QUrl& url : opened)
            urls << url.toString(QUrl::FullyEncoded);
        EXPECT_EQ(urls.join(u' ').toStdString(), QStringList({a, b, a, b}).join(u' ').toStdString());
    }
}
