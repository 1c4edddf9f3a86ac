// Selecting notes on the home screen and running a multi-note skill over them: a real store, the
// model behind a strict fake of its native side, and stand-ins for the sheets and the dialog.
#include "HomeModelFixture.h"
#include "services/ai/SkillsService.h"
#include "services/store/DatabaseService.h"

using namespace std::chrono_literals;

namespace {
Entry stored(const QString& id) {
    return *runTask(DatabaseService::instance().getEntryById(id));
}

class Selection : public HomeModelFixture {
protected:
    Selection() {
        native.answer(QStringLiteral("executeSkill"), QStringLiteral("MERGED"));
        QObject::connect(&home, &HomeScreenController::message,
                         [this](const MessageBar& b, bool) { bars << b; });
        home.pickSkill = [this](QList<Skill> skills, int n) -> QCoro::Task<std::optional<Skill>> {
            offered = skills;
            pickerCount = n;
            for (const Skill& s : skills)
                if (s.name() == pick) co_return s;
            co_return std::nullopt;
        };
        home.showProgress = [this](QString text) { progress << "open: " + text; };
        home.closeProgress = [this] { progress << "close"; };
        home.showSkillResult = [this](SkillOutputType, HomeScreenController::SkillApply apply, QString output,
                                      QString name) -> QCoro::Task<void> {
            sheets << name + ": " + output;
            if (applyAs) co_await apply(editedTo, *applyAs);
        };
    }
    // Notes saved oldest first, so the list shows them newest first.
    QList<Entry> addNotes(const QStringList& contents) {
        QList<Entry> out;
        const Timestamp base = Timestamp::nowLocal().addSecs(1000); // above the built-in skills
        for (int i = 0; i < contents.size(); ++i) {
            Entry e(contents[i], {.createdAt = base.addSecs(i)});
            runTask(DatabaseService::instance().insertEntry(e));
            out << e;
        }
        return out;
    }
    void addSkill(const QString& name, const QString& type) {
        runTask(DatabaseService::instance().insertEntry(
            Entry(QStringLiteral("# %1\n\nMerge these:\n{{content}}").arg(name),
                  {.tags = {{"skill", "skill-multi", type}}, .isArchived = true})));
    }
    QString prompt() const {
        const auto calls = native.callsOf(QStringLiteral("executeSkill"));
        return calls.isEmpty() ? QString()
                               : calls.last().arguments.value(QStringLiteral("prompt")).toString();
    }
    QList<MessageBar> bars;
    QList<Skill> offered;
    int pickerCount = 0;
    QString pick = QStringLiteral("Merge");
    QStringList progress, sheets;
    std::optional<SkillOutputType> applyAs = SkillOutputType::replace;
    QString editedTo = QStringLiteral("MERGED and edited");
};

} // namespace

TEST_F(Selection, EnterToggleAndLeave) {
    const QList<Entry> notes = addNotes({"one", "two"});
    start();
    home._enterMultiSelectMode(notes[0].id());
    EXPECT_TRUE(home._isMultiSelectMode);
    EXPECT_EQ(home.selectionCountText(), "1 note selected");
    EXPECT_EQ(home.runSkillLabel(), "Run Skill on 1");
    home._toggleEntrySelection(notes[1].id());
    EXPECT_EQ(home.selectionCountText(), "2 notes selected");
    home._toggleEntrySelection(notes[0].id());
    EXPECT_TRUE(home._isMultiSelectMode);
    home._toggleEntrySelection(notes[1].id());
    EXPECT_FALSE(home._isMultiSelectMode) << "unselecting the last note leaves selection mode";
    home._enterMultiSelectMode(notes[0].id());
    home._exitMultiSelectMode();
    EXPECT_FALSE(home._isMultiSelectMode);
    EXPECT_TRUE(home._selectedIds.isEmpty());
}

// Picked out of list order, the notes go to the model in the order the list shows them, and the
// output lands on the topmost of them; Undo puts its text back and reloads the list.
TEST_F(Selection, TheTopmostSelectedNoteTakesTheOutputAndUndoRestoresIt) {
    addSkill(QStringLiteral("Merge"), QStringLiteral("skill-replace"));
    const QList<Entry> notes = addNotes({"oldest note", "middle note", "newest note"});
    start();
    home._enterMultiSelectMode(notes[0].id());
    home._toggleEntrySelection(notes[2].id());
    runTask(home._runMultiSkill());
    settle();

    EXPECT_EQ(pickerCount, 2);
    EXPECT_FALSE(home._isMultiSelectMode) << "a chosen skill ends selection mode";
    EXPECT_EQ(prompt(),
              "# Merge\n\nMerge these:\n--- Note 1 ---\nnewest note\n\n--- Note 2 ---\noldest note");
    EXPECT_EQ(progress, (QStringList{"open: Running \"Merge\" on 2 notes\u2026", "close"}));
    EXPECT_EQ(sheets, QStringList{"Merge: MERGED"});
    EXPECT_EQ(stored(notes[2].id()).content(), "MERGED and edited");
    EXPECT_EQ(stored(notes[0].id()).content(), "oldest note");
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0].text, "Merge applied");
    EXPECT_EQ(bars[0].actionLabel, "Undo");
    EXPECT_FALSE(bars[0].duration) << "it stays until Undo or a dismissal";

    int reloads = 0;
    QObject::connect(&provider(), &EntryProvider::changed, [&] { ++reloads; });
    bars[0].action();
    settle();
    EXPECT_EQ(stored(notes[2].id()).content(), "newest note");
    EXPECT_GT(reloads, 0);
}

// The list holds index copies cut at 500 characters: a long note selected alone goes to the model
// whole, and a replace and its undo keep every character of it.
TEST_F(Selection, ALongNoteIsReadWholeForTheRunAndItsUndo) {
    addSkill(QStringLiteral("Merge"), QStringLiteral("skill-replace"));
    const QString longText = QString(700, QLatin1Char('x')) + QStringLiteral(" the end");
    const QList<Entry> notes = addNotes({longText});
    start();
    ASSERT_LT(provider().entries().first().content().size(), longText.size()) << "the list holds a cut copy";
    home._enterMultiSelectMode(notes[0].id());
    runTask(home._runMultiSkill());
    settle();
    EXPECT_TRUE(prompt().endsWith(longText)) << "the whole note is sent";
    EXPECT_EQ(stored(notes[0].id()).content(), "MERGED and edited");
    ASSERT_FALSE(bars.isEmpty());
    bars.last().action();
    settle();
    EXPECT_EQ(stored(notes[0].id()).content(), longText);
}

TEST_F(Selection, RunsThatStopShortSayWhyOrNothing) {
    const struct {
        const char* what;
        bool withSkill;
        QString pick;
        std::function<void(FakeNativeSide&)> model;
        bool selectOutsideTheList;
        QStringList barTexts;
        bool stillSelecting;
    } cases[] = {
        {"no multi-note skill",
         false,
         "Merge",
         {},
         false,
         {"No multi-note skills found. Create one by converting a note to a skill with {{content}} "
          "placeholder."},
         true},
        {"the picker closed without a choice", true, "nothing of that name", {}, false, {}, true},
        {"the model fails",
         true,
         "Merge",
         [](FakeNativeSide& n) { n.fail("executeSkill", "ErrorCode 9", QStringLiteral("busy")); },
         false,
         {"Skill failed: ErrorCode 9: busy"},
         false},
        {"the selection is no longer in the list", true, "Merge", {}, true, {}, true},
    };
    start(); // the built-in skills are in now; each case clears them away
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runTask(DatabaseService::instance().clearAllEntries());
        if (c.withSkill) addSkill(QStringLiteral("Merge"), QStringLiteral("skill-append"));
        const QList<Entry> notes = addNotes({"alpha", "beta"});
        runTask(provider().loadEntries());
        native.answer(QStringLiteral("executeSkill"), QStringLiteral("MERGED"));
        if (c.model) c.model(native);
        pick = c.pick;
        bars.clear();
        sheets.clear();
        home._exitMultiSelectMode();
        home._enterMultiSelectMode(c.selectOutsideTheList ? QStringLiteral("not-listed") : notes[0].id());
        runTask(home._runMultiSkill());
        settle();
        QStringList texts;
        for (const MessageBar& b : bars)
            texts << b.text;
        EXPECT_EQ(texts, c.barTexts);
        if (!c.barTexts.isEmpty() && c.barTexts.first().startsWith("Skill failed"))
            EXPECT_EQ(bars.first().look, MessageBar::Look::error);
        EXPECT_TRUE(sheets.isEmpty());
        EXPECT_EQ(home._isMultiSelectMode, c.stillSelecting);
    }
}
