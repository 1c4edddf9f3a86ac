// The share plug-in's own dialog: what it shows of a shared text and how big it opens.
#include "Plugins.h"
#include "RunTask.h"
#include "platform/Async.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
QDialog* shareDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("shareDialog") && w->isVisible())
            return static_cast<QDialog*>(w);
    return nullptr;
}
} // namespace

// The subject stands above the text, the text box is named, and the dialog is big enough for a
// short text to show whole: no scroll bar, nothing cut.
TEST(ShareDialog, ShowsTheSubjectAboveTheTextAndOpensBigEnoughForIt) {
    QWidget window;
    window.resize(1280, 800);
    window.show();
    window.activateWindow();
    const QString text = QStringLiteral(
        "Call the plumber about the kitchen sink before the weekend, and ask about the boiler.\n"
        "Buy seeds for the spring: tomatoes, basil, two kinds of beans and some sunflowers.\n"
        "Return the library books.");
    DialogShare share;
    detach(share.shareText(text, QStringLiteral("Kitchen and garden")), "test");
    QDialog* dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (dialog = shareDialog()) != nullptr; }));
    pumpEvents(50ms);
    auto* subject = dialog->findChild<QLabel*>("shareSubject");
    auto* box = dialog->findChild<QPlainTextEdit*>("shareText");
    ASSERT_NE(subject, nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(subject->text(), QStringLiteral("Kitchen and garden"));
    EXPECT_TRUE(subject->isVisible());
    EXPECT_LT(subject->geometry().bottom(), box->geometry().top());
    EXPECT_FALSE(box->accessibleName().isEmpty());
    EXPECT_EQ(box->toPlainText(), text);
    EXPECT_FALSE(box->verticalScrollBar()->isVisible());
    EXPECT_FALSE(box->horizontalScrollBar()->isVisible());
    EXPECT_GT(dialog->width(), 320);
    EXPECT_LE(dialog->width(), window.width());
    EXPECT_LE(dialog->height(), window.height());
    dialog->reject();
    pumpEvents(20ms);
}
