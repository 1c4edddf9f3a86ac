#include "ui/MarkdownView.h"
#include "support/RunTask.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

#include <gtest/gtest.h>

TEST(MarkdownView, SingleLineBreaksAreKeptOutsideCodeBlocks) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a\nb", "a  \nb"},
        {"a\n\nb", "a\n\nb"},
        {"a  \nb", "a  \nb"},
        {"a\\\nb", "a\\\nb"},
        {"```\ncode\nmore\n```\nafter", "```\ncode\nmore\n```\nafter"},
        {"text\n```\nx\n```", "text\n```\nx\n```"},
        {"- one\n- two", "- one  \n- two"},
        {"last", "last"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkdownView::keepLineBreaks(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;

    MarkdownView view;
    view.setMarkdownText(QStringLiteral("first line\nsecond line"));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("first line\nsecond line"));
}

TEST(MarkdownView, RawHtmlIsShownAsTextAndHeadingsAndLinksAreStyled) {
    MarkdownView view;
    MarkdownStyle style = MarkdownStyle::fromTheme();
    style.link = QColor(0x12, 0x34, 0x56);
    view.setStyle(style);
    view.setMarkdownText(
        QStringLiteral("# Title\n\n<b>bold?</b> <img src=\"x.png\">\n\n[site](https://example.org)"));
    const QString plain = view.toPlainText();
    EXPECT_TRUE(plain.contains(QStringLiteral("<b>bold?</b>"))) << plain.toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("<img src=\"x.png\">")));
    const QTextBlock heading = view.document()->begin();
    EXPECT_EQ(heading.blockFormat().headingLevel(), 1);
    EXPECT_EQ(heading.begin().fragment().charFormat().font().pixelSize(), style.headings[0].pixelSize());
    const QTextBlock link = view.document()->lastBlock();
    const QTextCharFormat linkFormat = link.begin().fragment().charFormat();
    EXPECT_TRUE(linkFormat.isAnchor());
    EXPECT_EQ(linkFormat.foreground().color(), style.link);
}

TEST(MarkdownView, EveryLinkClickGoesToTheHandler) {
    MarkdownView view;
    QList<QUrl> clicked;
    view.setLinkHandler([&](const QUrl& url) { clicked.append(url); });
    view.setMarkdownText(QStringLiteral("[here](file:///etc/passwd)"));
    view.resize(400, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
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
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/out.png"), media + QStringLiteral("/link.png")));
    const QStringList folders{media};
    struct Case {
        QUrl url;
        bool allowed;
    };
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
    EXPECT_GT(view.heightForWidth(300), 3 * shortHeight);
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
    layout->addStretch(1);
    page.resize(420, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Guesses for widths the view does not have give way to the text's real height at its own width.
    ASSERT_TRUE(pumpUntil([&] {
        return view->document()->textWidth() == view->viewport()->width() &&
               view->height() == int(std::ceil(view->document()->size().height()));
    }));
    page.resize(300, 300);
    ASSERT_TRUE(pumpUntil([&] {
        return view->document()->textWidth() == view->viewport()->width() &&
               view->height() == int(std::ceil(view->document()->size().height()));
    }));
}
