// The editor on the real widgets, offscreen: opened by its route, typed into and clicked as a
// person would.
#include "screens/editor/EntryEditorScreen.h"

#include "AppRoot.h"
#include "FakeScheduler.h"
#include "QtPrinters.h"
#include "RunTask.h"
#include "ScreenStack.h"
#include "TestEnvironment.h"
#include "screens/editor/EditorTextField.h"
#include "services/content/ContentPaths.h"
#include "services/links/DeepLinkService.h"
#include "services/store/DatabaseService.h"
#include "ui/Dialogs.h"
#include "ui/MessageBars.h"
#include "ui/Sheet.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QPointer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The window as the app root builds it: a screen stack with a bottom screen, and the message bars.
struct Window {
    // Top widget of the test window. The stack and the message bars are its children, so they are
    // destroyed with it.
    QWidget root;
    MessageBars* bars = nullptr;

    // The stack is hosted and given its bottom screen before the editor route is registered, and
    // the route exists before any `pushNamed`. Showing the window and settling gives the later
    // checks real layouts and real focus.
    Window() {
        auto* stack = hostScreenStack(&root);
        Navigator::instance().setRoot(new Screen(stack));
        EntryEditorScreen::registerRoute(Navigator::instance());
        bars = new MessageBars(&root);
        root.resize(1280, 800);
        root.show();
        settle();
    }
    // Resets the shared navigator so that the next test starts from an empty stack. `root` and its
    // children are destroyed after this body has run.
    ~Window() { Navigator::instance().reset(); }

    // Runs ten rounds of Qt event processing plus a flush of the fake scheduler's posted events.
    // Work that one handler posts for the next round therefore also gets to run. The count is
    // fixed; nothing here waits until the queue is idle.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            FakeScheduler::flushPostedEvents();
        }
    }
    EntryEditorScreen* open(const QVariantMap& arguments) {
        // The push task is detached under the label "test" rather than awaited. The screen is then
        // read from the navigator's top after settling, and the result is null if the top is not
        // an editor.
        detach(Navigator::instance().pushNamed("editor", arguments), "test");
        settle();
        return qobject_cast<EntryEditorScreen*>(Navigator::instance().top());
    }
    void click(QWidget* screen, const char* name) {
        // Widgets are found by object name. A failed `ASSERT_TRUE` returns only from `click`, so
        // the calling test goes on after the message that names the widget.
        auto* w = screen->findChild<QWidget*>(name);
        ASSERT_TRUE(w) << name;
        QTest::mouseClick(w, Qt::LeftButton);
    }
};

// Writes a 40×30 solid image under the test home directory. The same name gives the same path and
// overwrites the file, which lets a later call stand for a picture chosen earlier.
QString picture(const QString& name) {
    const QString path = TestEnvironment::home() + "/" + name;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(path);
    return path;
}

} // namespace

TEST(EditorScreen, FormattingButtonsKeepTheFieldsFocusCaretAndSelection) {
    Window w;
    EntryEditorScreen* screen = w.open({{"initialText", "say hi now"}});
    ASSERT_TRUE(screen);
    EditorTextField* field = screen->textField();
    ASSERT_TRUE(field->hasFocus()) << "a new note without pictures starts with the focus in the text";
    w.click(screen, "editorFormatting");
    w.settle();
    ASSERT_TRUE(screen->findChild<QWidget*>("formatBar")->isVisible());
    ASSERT_TRUE(field->hasFocus());

    // "hi" selected with the keyboard.
    QTest::keyClick(field, Qt::Key_Home);
    // Home then four Right presses put the caret at 4, after "say ". The two Shift+Right presses
    // then select positions 4–6, which is "hi".
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(field, Qt::Key_Right);
    QTest::keyClick(field, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Right, Qt::ShiftModifier);

    struct Step {
        const char* button;
        QString text;
        int caret;
    };
    // Each step acts on the previous step's result. Italic wraps "hi" and leaves the caret at 7,
    // inside the closing star. Bold with no selection inserts "**bold**" at 7, with the caret at
    // 13 after "bold". The heading adds "# " in front, which moves the caret to 15. The divider
    // inserts "\n---\n" at 15, so the caret ends at 20.
    const std::vector<Step> steps = {
        {"fmtItalic", "say *hi* now", 7},
        {"fmtBold", "say *hi**bold*** now", 13},
        {"fmtHeading1", "# say *hi**bold*** now", 15},
        {"fmtDivider", "# say *hi**bold\n---\n*** now", 20},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        w.click(screen, s.button);
        // Focus is checked right after the click, before any posted work runs, and again after
        // settling.
        EXPECT_TRUE(field->hasFocus()) << "the click itself left the focus in the field";
        w.settle();
        EXPECT_EQ(field->toPlainText(), s.text);
        EXPECT_EQ(field->textCursor().position(), s.caret);
        EXPECT_FALSE(field->textCursor().hasSelection());
        EXPECT_TRUE(field->hasFocus());
    }
}

TEST(EditorScreen, InsertCheckboxInAnEmptyNoteAndTheFocusComesBack) {
    Window w;
    EntryEditorScreen* screen = w.open({});
    // The focus is moved to the close button first, so the check below shows that inserting brings
    // the focus back to the text.
    screen->findChild<QWidget*>("editorClose")->setFocus();
    w.click(screen, "editorInsertCheckbox");
    w.settle();
    EXPECT_EQ(screen->textField()->toPlainText(), "- [ ] ");
    // "- [ ] " is six characters, so the caret sits at the end of the inserted marker.
    EXPECT_EQ(screen->textField()->textCursor().position(), 6);
    EXPECT_TRUE(screen->textField()->hasFocus());
}

TEST(EditorScreen, DoneWithNothingWrittenShowsTheBarAndStays) {
    Window w;
    EntryEditorScreen* screen = w.open({});
    // Three spaces count as nothing written.
    QTest::keyClicks(screen->textField(), "   ");
    w.click(screen, "editorDone");
    w.settle();
    EXPECT_EQ(w.bars->currentText(), "Please enter some content or add an image");
    EXPECT_EQ(Navigator::instance().top(), screen);
}

TEST(EditorScreen, TypedTextIsSavedAndTheScreenCloses) {
    Window w;
    EntryEditorScreen* screen = w.open({});
    QTest::keyClicks(screen->textField(), "  typed note ");
    w.click(screen, "editorDone");
    // A depth of 1 means that the editor has been popped and only the bottom screen is left.
    ASSERT_TRUE(pumpUntil([] { return Navigator::instance().depth() == 1; }));
    const auto notes = runTask(DatabaseService::instance().getAllEntriesUnfiltered());
    ASSERT_EQ(notes.size(), 1u);
    // The leading and trailing spaces typed above are gone from the saved content.
    EXPECT_EQ(notes[0].content(), "typed note");
}

TEST(EditorScreen, ANoteOpenedByItsIdIsEditedInPlace) {
    Entry note("stored text", {.tags = QStringList{"skill"}});
    // The note is stored before the window exists, so the editor finds it when it loads by id.
    runTask(DatabaseService::instance().insertEntry(note));
    Window w;
    EntryEditorScreen* screen = w.open({{"entryId", note.id()}});
    // The text field exists only once the loaded note has arrived, so the test waits for it before
    // reading anything.
    ASSERT_TRUE(pumpUntil([&] { return screen->textField() != nullptr; }));
    w.settle();
    EXPECT_EQ(screen->textField()->toPlainText(), "stored text");
    EXPECT_FALSE(screen->textField()->hasFocus()) << "only a new note takes the focus at once";
    // The stored note carries the "skill" tag, which is what the configure-skill button shows for.
    EXPECT_TRUE(screen->findChild<QWidget*>("editorConfigureSkill")->isVisible());
    // The click gives the field the keyboard. Ctrl+End then moves the caret to the end of the
    // whole document before typing.
    QTest::mouseClick(screen->textField()->viewport(), Qt::LeftButton);
    QTest::keyClick(screen->textField(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(screen->textField(), " edited");
    w.click(screen, "editorDone");
    ASSERT_TRUE(pumpUntil([] { return Navigator::instance().depth() == 1; }));
    EXPECT_EQ(runTask(DatabaseService::instance().getEntryById(note.id()))->content(), "stored text edited");
}

TEST(EditorScreen, PicturesShowAsTilesThatTheirCrossRemoves) {
    Window w;
    EntryEditorScreen* screen =
        w.open({{"initialImageFiles", QStringList{picture("a.png"), picture("b.png")}}});
    ASSERT_TRUE(screen->findChild<QWidget*>("imageStrip")->isVisible());
    EXPECT_TRUE(screen->findChild<QWidget*>("imageTile1"));
    EXPECT_FALSE(screen->textField()->hasFocus());
    EXPECT_FALSE(screen->findChild<QWidget*>("editorConfigureSkill")->isVisible());
    // Tiles are named by index. After the first picture is removed, the remaining one becomes
    // index 0, so the same cross name removes it next.
    w.click(screen, "removeImage0");
    w.settle();
    // Calling `picture` again only rewrites b.png and returns the same path, so it can be compared
    // with the strip's list.
    EXPECT_EQ(screen->controller()->imageStrip(), QStringList{picture("b.png")});
    EXPECT_FALSE(screen->findChild<QWidget*>("imageTile1"));
    w.click(screen, "removeImage0");
    w.settle();
    EXPECT_FALSE(screen->findChild<QWidget*>("imageStrip")->isVisible());
}

TEST(EditorScreen, RunASkillPicksFromTheSheetAndAFailureClosesTheProgress) {
    Entry skill("# Tidy\n\n> Tidies a note.\n\n{{content}}", {.tags = QStringList{"skill"}});
    runTask(DatabaseService::instance().insertEntry(skill));
    auto services = EntryEditorController::Services::app();
    // The replaced skill call sets up this completion and waits on it. A value in `running`
    // therefore shows that the run has started, and completing it decides how the run ends.
    std::optional<Completion<AiTextResult>> running;
    services.executeSkillRaw = [&running](Skill, QList<Entry>) -> QCoro::Task<AiTextResult> {
        running.emplace();
        co_return co_await *running;
    };
    Window w;
    // The screen is built directly, not through its route, so that these replaced services are the
    // ones it uses.
    auto* screen = new EntryEditorScreen(std::nullopt, {}, QStringLiteral("some text"), services);
    detach(Navigator::instance().push(screen), "test");
    w.settle();
    w.click(screen, "editorRunSkill");
    ASSERT_TRUE(pumpUntil([&] { return Sheet::top(&w.root) != nullptr; }));
    Sheet* picker = Sheet::top(&w.root);
    EXPECT_EQ(picker->heightFraction(), 0.5);
    EXPECT_EQ(picker->findChild<QLabel*>("skillPickerTitle")->text(), "Run a Skill");
    w.click(picker, "skillRow0");
    ASSERT_TRUE(pumpUntil([&] { return running.has_value(); }));
    auto* progress = w.root.findChild<ProgressDialog*>("skillProgress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->text(), QStringLiteral("Running \"Tidy\"\u2026"));
    // The dialog may be deleted when the run ends. The guarded pointer lets the check accept
    // either a deleted dialog or a hidden one.
    QPointer<ProgressDialog> shown(progress);
    // A result with no text and an error message. The bar below shows that message after "Skill
    // failed: ", in the error look.
    running->complete(AiTextResult{std::nullopt, QStringLiteral("model busy")});
    w.settle();
    EXPECT_TRUE(!shown || !shown->isVisible());
    EXPECT_EQ(w.bars->currentText(), "Skill failed: model busy");
    EXPECT_EQ(w.bars->currentLook(), MessageBar::Look::error);
}

TEST(EditorScreen, TheTextRunsAtALineHeightOfOneAndAHalf) {
    Window w;
    EntryEditorScreen* screen = w.open({{"initialText", "first\nsecond"}});
    EditorTextField* field = screen->textField();
    // The Return press adds a block by typing, and the last-block check below shows that this new
    // block also gets the 150 % line height.
    QTest::keyClick(field, Qt::Key_Return); // a block made by typing keeps the spacing
    auto* layout = field->document()->documentLayout();
    const QTextBlock first = field->document()->firstBlock();
    // The distance from the top of the first block to the top of the second should be 1.5 times
    // the first line's height, within one pixel.
    const double step =
        layout->blockBoundingRect(first.next()).top() - layout->blockBoundingRect(first).top();
    const double line = first.layout()->lineAt(0).height();
    EXPECT_NEAR(step, 1.5 * line, 1.0);
    const QTextBlock last = field->document()->lastBlock();
    EXPECT_EQ(last.blockFormat().lineHeight(), 150);
    EXPECT_EQ(field->font().pixelSize(), 18);
    EXPECT_EQ(field->placeholderText(), "Write something...");
}

namespace {
// An editor over `text` with one skill in the store whose run answers "RESULT".
struct SkillInEditor {
    // The window is built before the constructor body runs, so the navigator already has its root
    // when the screen is pushed.
    Window w;
    // Guarded, so a test can see when the screen has been deleted.
    QPointer<EntryEditorScreen> screen;

    explicit SkillInEditor(const QString& text) {
        Entry skill("# Tidy\n\n{{content}}", {.tags = QStringList{"skill"}});
        runTask(DatabaseService::instance().insertEntry(skill));
        auto services = EntryEditorController::Services::app();
        // Each run answers "RESULT" at once, with no error.
        services.executeSkillRaw = [](Skill, QList<Entry>) -> QCoro::Task<AiTextResult> {
            co_return AiTextResult{QStringLiteral("RESULT"), std::nullopt};
        };
        screen = new EntryEditorScreen(std::nullopt, {}, text, services);
        detach(Navigator::instance().push(screen), "test");
        w.settle();
    }
    // Runs the skill from the toolbar and waits for its result sheet.
    Sheet* openResultSheet() {
        // Returns null if the picker does not appear or the result sheet does not replace it. The
        // picker is on top first, so the wait checks the top sheet's object name.
        w.click(screen, "editorRunSkill");
        if (!pumpUntil([&] { return Sheet::top(&w.root) != nullptr; })) return nullptr;
        w.click(Sheet::top(&w.root), "skillRow0");
        const bool up = pumpUntil([&] {
            Sheet* top = Sheet::top(&w.root);
            return top && top->objectName() == "skillResultSheetHost";
        });
        return up ? Sheet::top(&w.root) : nullptr;
    }
};
} // namespace

TEST(EditorScreen, TheResultSheetInsertsAtTheCaretOrReplacesTheText) {
    SkillInEditor s(QStringLiteral("ab\ncd"));
    EditorTextField* field = s.screen->textField();
    QTextCursor caret = field->textCursor();
    // Position 2 is the end of "ab". The Left press below then moves the caret to 1, after "a".
    caret.setPosition(2);
    field->setTextCursor(caret);
    QTest::keyClick(field, Qt::Key_Left); // the person places the caret: after "a"
    // A failed `ASSERT` inside this lambda returns only from the lambda, not from the test.
    const auto runAndPress = [&](const char* button) {
        Sheet* sheet = s.openResultSheet();
        ASSERT_TRUE(sheet);
        s.w.click(sheet, button);
        ASSERT_TRUE(pumpUntil([&] { return Sheet::top(&s.w.root) == nullptr; }));
        s.w.settle();
    };
    runAndPress("insertButton");
    // "\n\nRESULT" is inserted at 1, which leaves the caret at 1 + 8 = 9.
    EXPECT_EQ(field->toPlainText(), "a\n\nRESULTb\ncd");
    EXPECT_EQ(field->textCursor().position(), 9);
    EXPECT_TRUE(field->hasFocus()) << "the text has the keyboard again once the sheet is gone";
    runAndPress("replaceButton");
    EXPECT_EQ(field->toPlainText(), "RESULT");
    EXPECT_TRUE(field->selectionUnset());
}

TEST(EditorScreen, ClosingAfterPickingPicturesCopiesNothing) {
    Window w;
    EntryEditorScreen* screen = w.open({{"initialImageFiles", QStringList{picture("c.png")}}});
    ASSERT_TRUE(screen);
    w.click(screen, "editorClose");
    w.settle();
    EXPECT_EQ(Navigator::instance().depth(), 1);
    // Closing without saving leaves nothing copied into the images folder and no note stored.
    EXPECT_TRUE(QDir(ContentPaths::imagesDir()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(runTask(DatabaseService::instance().getAllEntriesUnfiltered()).empty());
}

TEST(EditorScreen, ACreateLinkOpensTheEditorWithItsTextInTheAppWindow) {
    // The whole app root is used here instead of `Window`, so the navigator is reset by hand at
    // the end.
    std::unique_ptr<QWidget> root(LorelightApp::createRootWidget());
    root->resize(1280, 800);
    root->show();
    ASSERT_TRUE(pumpUntil([&] { return root->findChild<QWidget*>("captureBar")->isVisible(); }));
    // The %20 escapes in the query come out as spaces in the editor's text.
    DeepLinkService::instance()._handleUri(QUrl("lorelight://action/create?content=Buy%20oat%20milk"));
    ASSERT_TRUE(
        pumpUntil([] { return qobject_cast<EntryEditorScreen*>(Navigator::instance().top()) != nullptr; }));
    auto* editor = qobject_cast<EntryEditorScreen*>(Navigator::instance().top());
    EXPECT_EQ(editor->textField()->toPlainText(), "Buy oat milk");
    Navigator::instance().reset();
}

TEST(EditorScreen, AResultSheetLeftOpenAfterTheEditorClosedTouchesNothing) {
    SkillInEditor s(QStringLiteral("text"));
    QPointer<Sheet> sheet = s.openResultSheet();
    ASSERT_TRUE(sheet);
    // The pop deletes the screen later. Sending the deferred deletes makes that happen now, before
    // the check.
    Navigator::instance().pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(s.screen);
    // A sheet closes with the screen it opened over; one still up would be dismissed here.
    if (sheet) sheet->dismiss();
    s.w.settle();
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(Sheet::top(&s.w.root));
    // The one entry left is the skill stored by `SkillInEditor`, so the sheet wrote no note.
    EXPECT_EQ(runTask(DatabaseService::instance().getAllEntriesUnfiltered()).size(), 1u);
}

TEST(EditorScreen, ANewNoteShowsASpinnerWhileItsPlaceIsAskedForThenThePlace) {
    auto services = EntryEditorController::Services::app();
    Completion<std::optional<LocationData>> answer;
    // The screen's location request waits on this completion. The spinner stays up until the test
    // completes it.
    services.currentLocation = [answer]() mutable -> QCoro::Task<std::optional<LocationData>> {
        co_return co_await answer;
    };
    Window w;
    auto* screen = new EntryEditorScreen(std::nullopt, {}, std::nullopt, services);
    detach(Navigator::instance().push(screen), "test");
    w.settle();
    EXPECT_TRUE(screen->findChild<QWidget*>("editorLocating")->isVisible());
    EXPECT_FALSE(screen->findChild<QWidget*>("editorPlace")->isVisible());
    // The place name from the answer becomes the tooltip of the place label checked below.
    answer.complete(LocationData{48.1, 11.6, QStringLiteral("Marienplatz")});
    w.settle();
    EXPECT_FALSE(screen->findChild<QWidget*>("editorLocating")->isVisible());
    EXPECT_TRUE(screen->findChild<QWidget*>("editorPlace")->isVisible());
    EXPECT_EQ(screen->findChild<QLabel*>("editorPlace")->toolTip(), "Marienplatz");
}
