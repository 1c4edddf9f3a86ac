// The skills screen on the real widgets, offscreen, over a real index on a temporary home; the note
// editor is a stand-in screen registered under its route name.
#include "screens/skills/SkillsScreen.h"

#include "AppWindow.h"
#include "FakeScheduler.h"
#include "RunTask.h"
#include "screens/editor/EditorTextField.h"
#include "screens/editor/EntryEditorScreen.h"
#include "services/ai/SkillsService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Dialogs.h"
#include "ui/MessageBars.h"
#include "widgets/ElidedText.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

namespace {
Entry skillNote(const QString& content, QStringList extraTags = {}) {
    Entry e(content, {.tags = QStringList{QStringLiteral("skill")} + extraTags, .isArchived = true});
    runTask(DatabaseService::instance().insertEntry(e));
    return e;
}

KitDialog* openDialog(const char* name) {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<KitDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
    return nullptr;
}

struct Window : AppWindow {
    SkillsScreen* screen = nullptr;
    QList<QVariantMap> editorOpenedWith;
    std::function<void(const Entry&)> editorEdits; // what the stand-in editor does before closing

    Window()
        : AppWindow([](QWidget* stack) { return new Screen(stack); }) {
        Navigator::instance().registerRoute("editor", [this](const QVariantMap& args) {
            editorOpenedWith << args;
            auto* editor = new Screen();
            const Entry note = args.value("entry").value<Entry>();
            QMetaObject::invokeMethod(
                editor,
                [this, note] {
                    if (editorEdits) editorEdits(note);
                    Navigator::instance().pop();
                },
                Qt::QueuedConnection);
            return editor;
        });
        Navigator::instance().registerRoute("skills", [](const QVariantMap&) { return new SkillsScreen(); });
        detach(Navigator::instance().pushNamed("skills"), QStringLiteral("test"));
        settle();
        screen = qobject_cast<SkillsScreen*>(Navigator::instance().top());
    }
    QList<QWidget*> cards() { return screen->findChildren<QWidget*>("skillCard"); }
    QStringList names() {
        QStringList out;
        for (QWidget* card : cards())
            out << card->findChild<QLabel*>("skillName")->text();
        return out;
    }
    QWidget* card(const QString& name) {
        for (QWidget* c : cards())
            if (c->findChild<QLabel*>("skillName")->text() == name) return c;
        return nullptr;
    }
    bool shown(const char* name) { return screen->findChild<QWidget*>(name)->isVisibleTo(&root); }
};
} // namespace

TEST(SkillsScreen, NoSkillsShowsTheEmptyStateAndTheNewSkillButton) {
    FakeScheduler time;
    Window w;
    ASSERT_NE(w.screen, nullptr);
    EXPECT_TRUE(w.shown("skillsEmpty"));
    EXPECT_EQ(w.screen->findChild<QLabel*>("skillsEmptyTitle")->text(), "No skills yet");
    EXPECT_TRUE(w.shown("newSkill"));
    EXPECT_FALSE(w.shown("skillsError"));
}

TEST(SkillsScreen, CardsMarkBuiltInAndOwnSkillsAndNameTheirOutput) {
    FakeScheduler time;
    skillNote(QStringLiteral("# Tidy\n\n> Cleans up a note.\n\n{{content}}"),
              {QStringLiteral("skill-builtin"), QStringLiteral("skill-replace")});
    skillNote(QStringLiteral("# Mine\n\n{{content}}"), {QStringLiteral("skill-new-note")});
    skillNote(QStringLiteral("# Tagger\n\n{{content}}"), {QStringLiteral("skill-tags")});
    skillNote(QStringLiteral("# Adder\n\n{{content}}"));
    Window w;
    struct Row {
        const char* name;
        const char* icon;
        const char* output;
        bool description;
    } rows[] = {{"Tidy", "auto_awesome", "Replaces", true},
                {"Mine", "person", "New note", false},
                {"Tagger", "person", "Updates tags", false},
                {"Adder", "person", "Appends", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget* card = w.card(QString::fromUtf8(r.name));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->findChild<QLabel*>("skillIcon")->text(), r.icon);
        EXPECT_EQ(card->findChild<QLabel*>("skillOutput")->text(), r.output);
        EXPECT_EQ(card->findChild<ElidedText*>("skillDescription") != nullptr, r.description);
        EXPECT_EQ(card->findChild<QWidget*>("deleteSkill")->toolTip(), "Delete skill");
    }
    EXPECT_FALSE(w.shown("skillsEmpty"));
}

TEST(SkillsScreen, CreatingOpensTheNewSkillInTheEditorAndListsItAfter) {
    struct Case {
        const char* typed;
        bool create;
        const char* listed; // nullptr: nothing made
    } cases[] = {{"", true, "New Skill"},
                 {"  Translate to Spanish  ", true, "Translate To Spanish"},
                 {"Kept back", false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FakeScheduler time;
        Window w;
        QTest::mouseClick(w.screen->findChild<QWidget*>("newSkill"), Qt::LeftButton);
        w.settle();
        KitDialog* dialog = openDialog("newSkillDialog");
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>("skillNameField");
        EXPECT_EQ(field->placeholderText(), "e.g. Translate to Spanish");
        QTest::keyClicks(field, c.typed);
        QTest::mouseClick(dialog->findChild<QPushButton*>(c.create ? "dialogConfirm" : "dialogCancel"),
                          Qt::LeftButton);
        w.settle();
        const QList<Skill> stored = runTask(SkillsService::instance().loadSkills());
        if (!c.listed) {
            EXPECT_TRUE(stored.isEmpty());
            EXPECT_TRUE(w.editorOpenedWith.isEmpty());
            continue;
        }
        ASSERT_EQ(w.editorOpenedWith.size(), 1);
        const Entry opened = w.editorOpenedWith[0].value("entry").value<Entry>();
        EXPECT_TRUE(opened.content().startsWith(QStringLiteral("# ") + c.listed));
        EXPECT_EQ(w.names(), QStringList{c.listed}) << "back from the editor, the list is read again";
        for (const Skill& s : stored)
            runTask(DatabaseService::instance().deleteEntry(s.entryId()));
    }
}

// The whole way a person goes, through the real editor: "New Skill", a name, the blank skill written
// on in the editor and saved with Done; back on the list, the skill is there.
TEST(SkillsScreen, ASkillMadeAndSavedInTheRealEditorIsListed) {
    FakeScheduler time;
    Window w;
    EntryEditorScreen::registerRoute(Navigator::instance());
    QTest::mouseClick(w.screen->findChild<QWidget*>("newSkill"), Qt::LeftButton);
    w.settle();
    KitDialog* dialog = openDialog("newSkillDialog");
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->findChild<QLineEdit*>("skillNameField"), "shorten it");
    QTest::mouseClick(dialog->findChild<QPushButton*>("dialogConfirm"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([] { return qobject_cast<EntryEditorScreen*>(Navigator::instance().top()); }));
    auto* editor = qobject_cast<EntryEditorScreen*>(Navigator::instance().top());
    w.settle();
    EditorTextField* field = editor->textField();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->toPlainText().startsWith("# Shorten It\n"));
    QTest::mouseClick(field->viewport(), Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, "Keep it to one line.");
    QTest::mouseClick(editor->findChild<QWidget*>("editorDone"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().top() == w.screen; }));
    ASSERT_TRUE(pumpUntil([&] { return w.names() == QStringList{"Shorten It"}; }))
        << w.names().join(", ").toStdString();
    w.settle();
    EXPECT_TRUE(w.card("Shorten It")->isVisibleTo(&w.root));
    EXPECT_FALSE(w.shown("skillsEmpty"));
    const QList<Skill> stored = runTask(SkillsService::instance().loadSkills());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].promptTemplate().endsWith("Keep it to one line."));
}

TEST(SkillsScreen, ACardOpensItsWholeNoteInTheEditorAndTheListFollowsTheEdit) {
    FakeScheduler time;
    const Entry note = skillNote(QStringLiteral("# Shorten\n\n> Makes it short.\n\n") + QString(900, u'x') +
                                 QStringLiteral("\n{{content}}"));
    Window w;
    w.editorEdits = [](const Entry& opened) {
        runTask(DatabaseService::instance().updateEntry(
            opened.copyWith({.content = QString(opened.content()).replace("# Shorten", "# Condense")})));
    };
    ASSERT_NE(w.card("Shorten"), nullptr);
    QTest::mouseClick(w.card("Shorten"), Qt::LeftButton);
    w.settle();
    ASSERT_EQ(w.editorOpenedWith.size(), 1);
    EXPECT_EQ(w.editorOpenedWith[0].value("entry").value<Entry>().content(), note.content())
        << "the whole note";
    EXPECT_EQ(w.names(), QStringList{"Condense"});
}

TEST(SkillsScreen, DeletingAsksFirstThenMovesTheSkillToTheTrash) {
    FakeScheduler time;
    skillNote(QStringLiteral("# Shorten\n\n{{content}}"));
    Window w;
    for (const char* answer : {"dialogCancel", "dialogConfirm"}) {
        SCOPED_TRACE(answer);
        QTest::mouseClick(w.card("Shorten")->findChild<QWidget*>("deleteSkill"), Qt::LeftButton);
        w.settle();
        KitDialog* dialog = openDialog("confirmDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->titleLabel()->text(), "Delete skill?");
        EXPECT_EQ(dialog->findChild<QLabel*>("dialogMessage")->text(),
                  "\"Shorten\" will be moved to trash. You can restore it from there.");
        EXPECT_EQ(dialog->findChild<QPushButton*>("dialogConfirm")->text(), "Delete");
        QTest::mouseClick(dialog->findChild<QPushButton*>(answer), Qt::LeftButton);
        w.settle();
    }
    EXPECT_TRUE(w.names().isEmpty());
    EXPECT_EQ(w.bars->currentText(), "\"Shorten\" moved to trash");
    EXPECT_TRUE(runTask(SkillsService::instance().loadSkills()).isEmpty());
    EXPECT_EQ(runTask(DatabaseService::instance().getDeletedEntries()).size(), 1u);
    time.advance(std::chrono::milliseconds(3000));
    EXPECT_FALSE(w.bars->isShowing());
}

TEST(SkillsScreen, AFailedLoadShowsItsErrorOnceAndNeverTheEmptyState) {
    FakeScheduler time;
    runTask(DatabaseService::instance().database())
        ->exec("ALTER TABLE entries_index RENAME TO entries_elsewhere");
    Window w;
    EXPECT_TRUE(w.shown("skillsError"));
    EXPECT_TRUE(
        w.screen->findChild<QLabel*>("skillsErrorText")->text().startsWith("Could not load skills: "));
    EXPECT_FALSE(w.shown("skillsEmpty")) << "no skills is not what happened";
    EXPECT_FALSE(w.shown("skillsSpinner"));
    EXPECT_FALSE(w.bars->isShowing()) << "the failure is said once, in the list's place";
}

TEST(SkillsScreen, ASkillWhoseNoteHasGoneOpensNothing) {
    FakeScheduler time;
    const Entry note = skillNote(QStringLiteral("# Vanishing\n\n{{content}}"));
    Window w;
    ASSERT_NE(w.card("Vanishing"), nullptr);
    const QString file = MarkdownStorageService::instance().notesDir() + u'/' +
                         *runTask(DatabaseService::instance().getEntryById(note.id()))->filename();
    ASSERT_TRUE(QFile::remove(file));
    QTest::mouseClick(w.card("Vanishing"), Qt::LeftButton);
    w.settle();
    EXPECT_TRUE(w.editorOpenedWith.isEmpty());
    EXPECT_EQ(Navigator::instance().top(), w.screen);
}

TEST(SkillsScreen, NewSkillCarriesAPlusIconAndTheNameFieldCapitalisesEachWord) {
    FakeScheduler time;
    Window w;
    auto* button = w.screen->findChild<QPushButton*>("newSkill");
    EXPECT_EQ(button->findChild<QLabel*>("newSkillIcon")->text(), "add");
    EXPECT_EQ(button->findChild<QLabel*>("newSkillLabel")->text(), "New Skill");
    EXPECT_EQ(button->accessibleName(), "New Skill");
    EXPECT_GE(button->width(), button->layout()->sizeHint().width()) << "icon and label fit";
    QTest::mouseClick(button, Qt::LeftButton);
    w.settle();
    KitDialog* dialog = openDialog("newSkillDialog");
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("skillNameField");
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {{"summarise my week", "Summarise My Week"},
                 {"  two  spaces", "  Two  Spaces"},
                 {"keep McDonald and 3d", "Keep McDonald And 3d"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        field->clear();
        QTest::keyClicks(field, c.typed);
        EXPECT_EQ(field->text(), c.shown);
    }
    QTest::mouseClick(dialog->findChild<QPushButton*>("dialogCancel"), Qt::LeftButton);
    w.settle();
}
