// The skill configuration sheet on the real widgets, offscreen, over a real note store.
#include "widgets/SkillConfigSheet.h"

#include "FileSizeLimit.h"
#include "SheetTestWindow.h"
#include "services/store/DatabaseService.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

Entry stored(const QString& id) {
    const auto e = runTask(DatabaseService::instance().getEntryById(id));
    if (!e) throw std::runtime_error("note not found: " + id.toStdString());
    return *e;
}

Entry insertSkill(QStringList tags, QString content = QStringLiteral("# Digest\n\n{{content}}")) {
    Entry e(std::move(content), {.tags = std::move(tags), .isArchived = true});
    runTask(DatabaseService::instance().insertEntry(e));
    return stored(e.id());
}

struct Opened {
    SheetTestWindow w;
    Pending<std::optional<Entry>> result;

    explicit Opened(const Entry& note) {
        keep(showSkillConfigSheet(&w.window, note), &result);
        w.settle();
    }
    void click(const char* name) {
        auto* button = w.named<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        // Near the left edge: a check box answers only on its box and label.
        QTest::mouseClick(button, Qt::LeftButton, {},
                          QPoint(qMin(10, button->width() / 2), button->height() / 2));
        w.settle();
    }
    QStringList selectedChips() {
        QStringList out;
        for (const char* name : {"outputAppend", "outputReplace", "outputNewNote", "outputTags"})
            if (w.named<SkillConfigChip>(name)->isSelected()) out << name;
        return out;
    }
    bool checked(const char* name) { return w.named<QAbstractButton>(name)->isChecked(); }
};

} // namespace

TEST(SkillConfigSheet, ShowsTheNotesSettingsAndSavesWhatWasClicked) {
    const Entry note = insertSkill({"skill", "skill-replace", "skill-multi"});
    Opened s(note);
    EXPECT_EQ(s.selectedChips(), QStringList{"outputReplace"});
    EXPECT_TRUE(s.checked("multiNoteSwitch"));
    EXPECT_FALSE(s.checked("triggerCreate"));
    EXPECT_FALSE(s.checked("triggerUpdate"));

    s.click("outputTags");
    s.click("outputTags"); // a chip never turns itself off
    s.click("multiNoteSwitch");
    s.click("triggerCreate");
    EXPECT_EQ(s.selectedChips(), QStringList{"outputTags"});
    EXPECT_FALSE(s.checked("multiNoteSwitch"));
    EXPECT_TRUE(s.checked("triggerCreate"));
    EXPECT_EQ(stored(note.id()).tags(), note.tags()) << "nothing is written before Save";

    s.click("saveSkillConfig");
    pumpUntil([&] { return s.result.done; });
    ASSERT_TRUE(s.result.done);
    ASSERT_TRUE(s.result.value->has_value());
    const QStringList expected{"skill", "skill-tags", "skill-trigger-create"};
    EXPECT_EQ((*s.result.value)->tags(), expected);
    EXPECT_EQ(stored(note.id()).tags(), expected);
    EXPECT_EQ(s.w.sheet(), nullptr);
}

TEST(SkillConfigSheet, DismissingDiscardsTheChanges) {
    const Entry note = insertSkill({"skill"});
    Opened s(note);
    s.click("outputNewNote");
    QTest::keyClick(s.w.sheet(), Qt::Key_Escape);
    s.w.settle();
    ASSERT_TRUE(s.result.done);
    EXPECT_FALSE(s.result.value->has_value());
    EXPECT_EQ(stored(note.id()).tags(), QStringList{"skill"});
    EXPECT_EQ(stored(note.id()).updatedAt(), note.updatedAt());
}

TEST(SkillConfigSheet, AFailedSaveShowsARedBarAndGivesSaveBack) {
    const Entry note = insertSkill({"skill"}, QStringLiteral("# Long\n\n") + QString(8000, u'x'));
    Opened s(note);
    s.click("outputReplace");
    {
        const FileSizeLimit limit(1024);
        s.click("saveSkillConfig");
    }
    EXPECT_FALSE(s.result.done);
    ASSERT_NE(s.w.sheet(), nullptr);
    auto* save = s.w.named<QPushButton>("saveSkillConfig");
    EXPECT_TRUE(save->isVisible());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(s.w.named<QWidget>("saveSkillConfigBusy")->isVisible());
    EXPECT_TRUE(s.w.bars->currentText().startsWith("Failed to save: "))
        << s.w.bars->currentText().toStdString();
    EXPECT_EQ(s.w.bars->currentLook(), MessageBar::Look::error);
    EXPECT_EQ(s.selectedChips(), QStringList{"outputReplace"});

    s.click("saveSkillConfig");
    pumpUntil([&] { return s.result.done; });
    ASSERT_TRUE(s.result.done);
    EXPECT_EQ(stored(note.id()).tags(), (QStringList{"skill", "skill-replace"}));
}

namespace {
// What a screen reader does: the control's own accessibility action, no click.
void act(QWidget* control, const QString& action) {
    ASSERT_NE(control, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    ASSERT_TRUE(iface->actionInterface()->actionNames().contains(action))
        << iface->actionInterface()->actionNames().join(u',').toStdString();
    iface->actionInterface()->doAction(action);
}

bool readAsChecked(QWidget* control) {
    return QAccessible::queryAccessibleInterface(control)->state().checked;
}
} // namespace

// A screen reader toggles the switch and the check boxes and presses the chips and Save: what it then
// reads is what is saved.
TEST(SkillConfigSheet, TheSwitchAndCheckBoxesFollowAScreenReadersToggle) {
    const Entry note = insertSkill({"skill", "skill-multi", "skill-trigger-update"});
    Opened s(note);
    const QString toggle = QAccessibleActionInterface::toggleAction();
    const QString press = QAccessibleActionInterface::pressAction();
    auto* multi = s.w.named<QWidget>("multiNoteSwitch");
    auto* create = s.w.named<QWidget>("triggerCreate");
    auto* update = s.w.named<QWidget>("triggerUpdate");
    EXPECT_TRUE(readAsChecked(multi));
    EXPECT_FALSE(readAsChecked(create));
    EXPECT_TRUE(readAsChecked(update));

    act(multi, toggle);
    act(create, toggle);
    act(update, toggle);
    act(s.w.named<QWidget>("outputNewNote"), press);
    ASSERT_TRUE(pumpUntil([&] { return s.selectedChips() == QStringList{"outputNewNote"}; }));
    s.w.settle();
    EXPECT_FALSE(readAsChecked(multi));
    EXPECT_TRUE(readAsChecked(create));
    EXPECT_FALSE(readAsChecked(update));
    act(multi, toggle);

    act(s.w.named<QWidget>("saveSkillConfig"), press);
    ASSERT_TRUE(pumpUntil([&] { return s.result.done; }));
    ASSERT_TRUE(s.result.value->has_value());
    const QStringList expected{"skill", "skill-trigger-create", "skill-new-note", "skill-multi"};
    EXPECT_EQ((*s.result.value)->tags().join(u' ').toStdString(), expected.join(u' ').toStdString());
    EXPECT_EQ(stored(note.id()).tags().join(u' ').toStdString(), expected.join(u' ').toStdString());
}
