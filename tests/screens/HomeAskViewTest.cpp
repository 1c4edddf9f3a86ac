// Asking and selecting on the real home screen, offscreen: controls found by name and clicked.
#include "HomeWindow.h"

#include "FakeNativeSide.h"
#include "RunTask.h"
#include "screens/home/AskButton.h"
#include "screens/home/EntryCard.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/store/DatabaseService.h"
#include "ui/MarkdownView.h"
#include "ui/Sheet.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class AskView : public ::testing::Test {
protected:
    AskView() {
        native.answer(QStringLiteral("updateModelConfig"), {});
        native.answer(QStringLiteral("isAvailable"), true);
        native.answer(QStringLiteral("answerQuery"), QStringLiteral("You bought **bread**."));
        runTask(OnDeviceAiService::instance().updateModelSettings(
            OnDeviceAiService::instance().getModelSettings()));
        const Timestamp base = Timestamp::nowLocal().addSecs(1000);
        for (const char* text : {"buy bread", "walk the dog", "call Anna"})
            runTask(DatabaseService::instance().insertEntry(
                Entry(QString::fromUtf8(text), {.createdAt = base.addSecs(notes++)})));
    }
    FakeNativeSide native{QStringLiteral("lorelight/tag_generator")};
    int notes = 0;
};

} // namespace

TEST_F(AskView, TheAskButtonShowsTheAnswerAboveItsSources) {
    Window w;
    auto* ask = w.home->findChild<AskButton*>("askButton");
    ASSERT_TRUE(ask);
    EXPECT_FALSE(ask->isVisible()) << "hidden while the field has neither focus nor text";
    w.field()->setFocus();
    QTest::keyClicks(w.field(), "what did I buy?");
    ASSERT_TRUE(pumpUntil([&] {
        w.settle();
        return ask->isVisible() && ask->isEnabled();
    }));
    QTest::mouseClick(ask, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        w.settle();
        return w.named("answerCard")->isVisible();
    }));

    EXPECT_EQ(w.home->findChild<MarkdownView*>("answerText")->markdownText(), "You bought **bread**.");
    EXPECT_EQ(w.home->findChild<QLabel*>("answerTitle")->text(), "AI Response");
    ASSERT_EQ(w.cardCount(), 1);
    EXPECT_EQ(w.home->cards().first()->entry().content(), "buy bread");
    EXPECT_LT(w.named("answerCard")->mapTo(w.home, QPoint()).y(),
              w.home->cards().first()->mapTo(w.home, QPoint()).y())
        << "the answer stands above its sources";

    QTest::mouseClick(w.named("closeAnswer"), Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(w.named("answerCard")->isVisible());
    EXPECT_EQ(w.cardCount(), provider().entries().size()) << "the search's own list is back";
}

TEST_F(AskView, ARightClickSelectsAndTheSelectionBarTakesTheBottom) {
    Window w;
    ASSERT_EQ(w.cardCount(), 3);
    auto* bar = w.named("selectionBar");
    EXPECT_FALSE(bar->isVisible());
    QTest::mouseClick(w.home->cards()[2], Qt::RightButton);
    w.settle();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(w.home->findChild<QLabel*>("selectionCount")->text(), "1 note selected");
    EXPECT_EQ(w.named("runSkillButton")->accessibleName(), "Run Skill on 1");
    EXPECT_FALSE(w.named("bottomBarSlot")->isVisible());
    QTest::mouseClick(w.home->cards()[0], Qt::LeftButton);
    w.settle();
    EXPECT_EQ(w.home->findChild<QLabel*>("selectionCount")->text(), "2 notes selected");

    // The built-in multi-note skill is offered in the picker sheet.
    QTest::mouseClick(w.named("runSkillButton"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        w.settle();
        return Sheet::top(w.home) != nullptr;
    }));
    EXPECT_EQ(Sheet::top(w.home)->findChild<QLabel*>("skillPickerTitle")->text(), "Run Skill on 2 Notes");
    EXPECT_FALSE(Sheet::top(w.home)->findChildren<QWidget*>("skillRow").isEmpty());
    Sheet::top(w.home)->dismiss();
    w.settle();
    EXPECT_TRUE(bar->isVisible()) << "a picker closed without a choice keeps the selection";

    QTest::mouseClick(w.named("cancelSelection"), Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(bar->isVisible());
}
