// The trash and archive screens on the real widgets over a real store in a temporary home: what
// they list, and what restoring, deleting, emptying, unarchiving and trashing with "Undo" leave in
// the note files and the index.
#include "screens/review/ArchiveScreen.h"
#include "screens/review/TrashScreen.h"

#include "FakeScheduler.h"
#include "QtPrinters.h"
#include "RunTask.h"
#include "ScreenStack.h"
#include "TestEnvironment.h"
#include "platform/Async.h"
#include "services/ai/SkillsService.h"
#include "services/content/ThumbnailService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Dialogs.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Theme.h"
#include "widgets/EmptyState.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

EntryProvider& provider() {
    return EntryProvider::instance();
}
DatabaseService& db() {
    return DatabaseService::instance();
}
MarkdownStorageService& store() {
    return MarkdownStorageService::instance();
}

Entry addNote(const QString& content, Entry::Fields fields = {}) {
    static int n = 0;
    if (!fields.createdAt) fields.createdAt = Timestamp::nowLocal().addSecs(-3600 + 60 * n++);
    Entry e(content, std::move(fields));
    runTask(db().insertEntry(e));
    return e;
}

std::optional<Entry> stored(const QString& id) {
    return runTask(db().getEntryById(id));
}

QString noteFile(const QString& id) {
    const std::optional<Entry> e = stored(id);
    return e && e->filename() ? store().notesDir() + u'/' + *e->filename() : QString();
}

QString writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("bytes");
    return path;
}

// The window as the app root builds it: the screen stack over a first screen, and the message bars,
// with the screen under test pushed on top.
struct Window {
    FakeScheduler fake;
    QWidget root;
    MessageBars* bars = nullptr;
    QPointer<ReviewScreen> screen;
    int refreshes = 0;

    Window() {
        runTask(store().initialize());
        auto* stack = hostScreenStack(&root);
        Navigator::instance().setRoot(new Screen(stack));
        bars = new MessageBars(&root);
        root.resize(1000, 800);
        root.show();
    }
    ~Window() { Navigator::instance().reset(); }

    template <typename S> S* open() {
        auto* s = new S(provider());
        screen = s;
        QObject::connect(s, &ReviewScreen::refreshed, &root, [this] { ++refreshes; });
        detach(Navigator::instance().push(s), QStringLiteral("test"));
        settleLoaded();
        return s;
    }
    void openTrashOr(bool trash) {
        if (trash)
            open<TrashScreen>();
        else
            open<ArchiveScreen>();
    }
    void settle() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            FakeScheduler::flushPostedEvents();
        }
    }
    // Turns the loop until the screen's list has arrived.
    void settleLoaded() {
        settle();
        EXPECT_TRUE(pumpUntil([this] { return screen->controllerBase()->isComplete(); }));
        settle();
    }
    // Does `act`, then turns the loop until the screen has loaded its list again.
    void andReload(const std::function<void()>& act) {
        const int before = refreshes;
        act();
        // A load shows the spinner, then the list.
        EXPECT_TRUE(
            pumpUntil([&] { return refreshes >= before + 2 && screen->controllerBase()->isComplete(); }));
        settle();
    }
    QWidget* body() const { return screen->findChild<QStackedWidget*>()->currentWidget(); }
    bool showsEmpty(const QString& text) const {
        auto* empty = qobject_cast<EmptyState*>(body());
        return empty && empty->title() == text;
    }
    QStringList cardTexts() const {
        QStringList out;
        for (ReviewEntryCard* c : screen->cards())
            out << c->text();
        return out;
    }
    ReviewEntryCard* card(const QString& text) const {
        for (ReviewEntryCard* c : screen->cards())
            if (c->text() == text) return c;
        return nullptr;
    }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
        settle();
    }
    void clickOn(const QString& cardText, const char* button) {
        ReviewEntryCard* c = card(cardText);
        ASSERT_NE(c, nullptr) << cardText.toStdString();
        click(c->findChild<QWidget*>(button));
    }
    // The dialog open now (one that has finished may still wait for its deletion).
    KitDialog* dialog() const {
        for (KitDialog* d : root.findChildren<KitDialog*>(QStringLiteral("confirmDialog")))
            if (d->isVisible()) return d;
        return nullptr;
    }
    QString dialogText(const char* name) const { return dialog()->findChild<QLabel*>(name)->text(); }
    // Confirms the open dialog and waits for the screen to load its list again.
    void confirm() {
        ASSERT_NE(dialog(), nullptr);
        andReload([this] { click(dialog()->findChild<QPushButton*>("dialogConfirm")); });
    }
};

TEST(TrashScreen, RestoresTheWholeStoredNoteAndSaysSo) {
    const QString longText = QString(600, QLatin1Char('x')) + QStringLiteral(" the end");
    const Entry note =
        addNote(longText, {.images = QList<ImageData>{ImageData::fromPath("/nowhere/a.jpg")},
                           .links = QList<LinkData>{LinkData(QStringLiteral("https://example.com"))},
                           .isDeleted = true});
    Window w;
    w.open<TrashScreen>();
    ASSERT_EQ(w.screen->cards().size(), 1);
    EXPECT_TRUE(w.screen->findChild<QWidget*>("emptyTrashButton")->isVisible());

    w.andReload([&] { w.clickOn(w.screen->cards().first()->text(), "restoreButton"); });
    const std::optional<Entry> back = stored(note.id());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isDeleted());
    EXPECT_EQ(back->content(), longText);
    EXPECT_EQ(back->images().size(), 1);
    EXPECT_EQ(back->links().size(), 1);
    EXPECT_TRUE(w.showsEmpty("Trash is empty"));
    EXPECT_FALSE(w.screen->findChild<QWidget*>("emptyTrashButton")->isVisible());
    EXPECT_EQ(w.bars->currentText(), "Note restored");
    EXPECT_EQ(w.bars->currentLook(), MessageBar::Look::tonal);
}

// A skill moved to the trash from the skills screen reads as its name, not as the heading mark and
// the blank line that open its template.
TEST(TrashScreen, ATrashedSkillReadsAsItsName) {
    const Entry skill = runTask(SkillsService::instance().createBlankSkillEntry(QStringLiteral("New Skill")));
    runTask(SkillsService::instance().deleteSkill(skill.id()));
    Window w;
    w.open<TrashScreen>();
    ASSERT_EQ(w.screen->cards().size(), 1);
    EXPECT_EQ(w.screen->cards().first()->shownLines(), QStringList{"New Skill"});
    EXPECT_EQ(w.screen->cards().first()->text(), "New Skill");
}

TEST(TrashScreen, DeletesANoteAndItsMediaForGoodOnlyOnceConfirmed) {
    runTask(store().initialize());
    const QString picture = writeFile(store().imagesDir() + QStringLiteral("/p.jpg"));
    const QString thumbnail = writeFile(ThumbnailService::thumbnailPath(picture));
    const QString audio = writeFile(store().audioDir() + QStringLiteral("/v.m4a"));
    const QString outside = writeFile(TestEnvironment::home() + QStringLiteral("/elsewhere/keep.jpg"));
    const Entry note =
        addNote(QStringLiteral("Gone for good"),
                {.images = QList<ImageData>{ImageData::fromPath(picture), ImageData::fromPath(outside)},
                 .audioPath = audio,
                 .isDeleted = true});
    const Entry other = addNote(QStringLiteral("Stays in the trash"), {.isDeleted = true});
    const QString file = noteFile(note.id());
    ASSERT_TRUE(QFile::exists(file)) << file.toStdString();

    Window w;
    w.open<TrashScreen>();
    w.clickOn("Gone for good", "deleteForeverButton");
    ASSERT_NE(w.dialog(), nullptr);
    EXPECT_EQ(w.dialogText("dialogTitle"), "Delete Permanently?");
    EXPECT_EQ(w.dialogText("dialogMessage"), "This note will be gone forever. This cannot be undone.");
    w.click(w.dialog()->findChild<QPushButton*>("dialogCancel"));
    EXPECT_EQ(w.dialog(), nullptr);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(stored(note.id()));

    w.clickOn("Gone for good", "deleteForeverButton");
    w.confirm();
    EXPECT_EQ(w.cardTexts(), QStringList{"Stays in the trash"});
    EXPECT_FALSE(stored(note.id()));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(picture));
    EXPECT_FALSE(QFile::exists(thumbnail));
    EXPECT_FALSE(QFile::exists(audio));
    EXPECT_TRUE(QFile::exists(outside)) << "nothing outside the media folders is touched";
    EXPECT_TRUE(stored(other.id()));
    EXPECT_FALSE(w.bars->isShowing());
}

TEST(TrashScreen, EmptyingTheTrashDeletesEveryListedNote) {
    for (const char* text : {"one", "two", "three"})
        addNote(QString::fromUtf8(text), {.isDeleted = true});
    const Entry live = addNote(QStringLiteral("live"));
    Window w;
    w.open<TrashScreen>();
    EXPECT_EQ(w.cardTexts(), (QStringList{"three", "two", "one"})) << "newest created first";
    w.click(w.screen->findChild<QWidget*>("emptyTrashButton"));
    ASSERT_NE(w.dialog(), nullptr);
    EXPECT_EQ(w.dialogText("dialogTitle"), "Empty Trash?");
    EXPECT_EQ(w.dialogText("dialogMessage"), "Delete all 3 notes permanently?");
    EXPECT_EQ(w.dialog()->findChild<QPushButton*>("dialogConfirm")->text(), "Empty Trash");
    w.confirm();
    EXPECT_TRUE(w.showsEmpty("Trash is empty"));
    EXPECT_FALSE(w.screen->findChild<QWidget*>("emptyTrashButton")->isVisible());
    EXPECT_TRUE(runTask(provider().getDeletedEntries()).isEmpty());
    EXPECT_TRUE(stored(live.id()));
}

// A long trash is drawn from its newest rows first, then the whole list replaces them.
TEST(TrashScreen, ALongTrashShowsItsFirstRowsThenTheWholeList) {
    const int n = ReviewListController::kFirstRows + 5;
    for (int i = 0; i < n; ++i)
        addNote(QStringLiteral("trashed %1").arg(i), {.isDeleted = true});
    TrashScreenController controller(provider());
    QStringList seen;
    QObject::connect(&controller, &ReviewListController::changed, [&] {
        seen << QStringLiteral("%1 %2 %3")
                    .arg(controller.entries().size())
                    .arg(controller.entries().isEmpty() ? QString() : controller.entries().first().content())
                    .arg(controller.isComplete() ? "whole" : "first");
    });
    runTask(controller.load());
    EXPECT_EQ(seen, (QStringList{"0  first", QStringLiteral("%1 trashed %2 first").arg(n - 5).arg(n - 1),
                                 QStringLiteral("%1 trashed %2 whole").arg(n).arg(n - 1)}));
}

TEST(ArchiveScreen, UnarchivesANoteAndSaysSo) {
    const Entry note = addNote(QStringLiteral("Old plans"), {.isArchived = true});
    Window w;
    w.open<ArchiveScreen>();
    w.andReload([&] { w.clickOn("Old plans", "unarchiveButton"); });
    EXPECT_TRUE(w.showsEmpty("No archived notes"));
    EXPECT_FALSE(stored(note.id())->isArchived());
    EXPECT_EQ(w.bars->currentText(), "Note unarchived");
}

TEST(ArchiveScreen, TrashingOffersUndoWhichPutsTheNoteBackInTheArchive) {
    const Entry note = addNote(QStringLiteral("Keep me"), {.isArchived = true});
    Window w;
    w.open<ArchiveScreen>();
    w.andReload([&] { w.clickOn("Keep me", "trashButton"); });
    EXPECT_TRUE(w.showsEmpty("No archived notes"));
    EXPECT_TRUE(stored(note.id())->isDeleted());
    EXPECT_EQ(w.bars->currentText(), "Note moved to trash");
    EXPECT_EQ(w.bars->currentAction(), "Undo");
    w.andReload([&] { w.click(w.bars->findChild<QPushButton*>("messageBarAction")); });
    EXPECT_EQ(w.cardTexts(), QStringList{"Keep me"});
    EXPECT_FALSE(stored(note.id())->isDeleted());
    EXPECT_TRUE(stored(note.id())->isArchived());
}

TEST(ArchiveScreen, ItsBarsFloatInTheHighestSurfaceContainerWithUndoInPrimary) {
    addNote(QStringLiteral("Keep me"), {.isArchived = true});
    Window w;
    w.open<ArchiveScreen>();
    w.andReload([&] { w.clickOn("Keep me", "trashButton"); });
    ASSERT_EQ(w.bars->currentText(), "Note moved to trash");
    const ColorScheme& c = Theme::instance().colors();
    QImage bar(w.bars->size(), QImage::Format_ARGB32_Premultiplied);
    bar.fill(Qt::transparent);
    w.bars->render(&bar, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto at = [&](int x, int y) {
        return QColor::fromRgba(bar.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
    };
    EXPECT_EQ(at(bar.width() / 2, 2), c.surfaceContainerHighest);
    // Corners of radius 10: a pixel two in from the corner is still outside (with 4 it would be inside).
    EXPECT_LT(at(2, 2).alpha(), 40);
    const QString text = w.bars->findChild<QLabel*>("messageBarText")->styleSheet();
    const QString action = w.bars->findChild<QPushButton*>("messageBarAction")->styleSheet();
    EXPECT_TRUE(text.contains(c.onSurfaceVariant.name(QColor::HexArgb))) << text.toStdString();
    EXPECT_TRUE(action.contains(c.primary.name(QColor::HexArgb))) << action.toStdString();
}

TEST(ArchiveScreen, WithoutUndoTheBarClosesAfterFourSecondsAndTheNoteStaysInTheTrash) {
    const Entry note = addNote(QStringLiteral("Let it go"), {.isArchived = true});
    Window w;
    w.open<ArchiveScreen>();
    w.andReload([&] { w.clickOn("Let it go", "trashButton"); });
    ASSERT_EQ(w.bars->currentText(), "Note moved to trash");
    w.fake.advance(3900ms);
    EXPECT_TRUE(w.bars->isShowing());
    w.fake.advance(200ms);
    w.settle();
    EXPECT_FALSE(w.bars->isShowing());
    EXPECT_TRUE(stored(note.id())->isDeleted());
}

// Skills are the notes tagged "skill" itself; a note tagged "skills" or "skillful" is an ordinary note.
TEST(ArchiveScreen, LeavesOutOnlyNotesTaggedSkill) {
    addNote(QStringLiteral("A skill"), {.tags = QStringList{"skill"}, .isArchived = true});
    addNote(QStringLiteral("Cooking skills"), {.tags = QStringList{"food", "skills"}, .isArchived = true});
    addNote(QStringLiteral("Skillful moves"), {.tags = QStringList{"skillful"}, .isArchived = true});
    addNote(QStringLiteral("Built-in"), {.tags = QStringList{"skill", "skill-builtin"}, .isArchived = true});
    Window w;
    w.open<ArchiveScreen>();
    EXPECT_EQ(w.cardTexts(), (QStringList{"Skillful moves", "Cooking skills"}));
}

// A failed query gives an empty list: the screen shows its empty state and no bar of its own; the state
// holder keeps the error, which the home screen shows once.
TEST(ReviewScreens, AFailedLoadShowsTheEmptyStateAndLeavesTheErrorToTheHome) {
    addNote(QStringLiteral("In the trash"), {.isDeleted = true});
    addNote(QStringLiteral("In the archive"), {.isArchived = true});
    SQLite::Database* database = runTask(db().database());
    for (bool trash : {true, false}) {
        database->exec("ALTER TABLE entries_index RENAME TO entries_index_away");
        {
            Window w;
            w.openTrashOr(trash);
            EXPECT_TRUE(w.showsEmpty(trash ? "Trash is empty" : "No archived notes")) << trash;
            EXPECT_FALSE(w.bars->isShowing()) << "the home screen's bar is the one that shows the error";
            ASSERT_TRUE(provider().error());
            EXPECT_TRUE(provider().error()->startsWith(trash ? "Failed to get deleted entries: "
                                                             : "Failed to get archived entries: "));
            provider().clearError();
        }
        database->exec("ALTER TABLE entries_index_away RENAME TO entries_index");
        Window w;
        w.openTrashOr(trash);
        EXPECT_EQ(w.cardTexts(), QStringList{trash ? "In the trash" : "In the archive"});
    }
}

// An empty list says so under the outline of its screen's icon (drawn hollow by the icon module).
TEST(ReviewScreens, AnEmptyListShowsItsTextUnderItsOutlinedIcon) {
    struct Case {
        bool trash;
        const char* icon;
        const char* text;
    } cases[] = {{true, "delete_outline", "Trash is empty"},
                 {false, "archive_outlined", "No archived notes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Window w;
        w.openTrashOr(c.trash);
        auto* empty = qobject_cast<EmptyState*>(w.body());
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->title(), c.text);
        EXPECT_EQ(empty->icon(), c.icon);
    }
}

TEST(ReviewScreens, VoiceNotesAndPicturesOnTheCards) {
    runTask(store().initialize());
    const QString picture = store().imagesDir() + QStringLiteral("/sunset.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(picture);
    const QString broken = writeFile(store().imagesDir() + QStringLiteral("/broken.jpg"));
    for (bool deleted : {true, false}) {
        const Entry::Fields base{.isDeleted = deleted, .isArchived = !deleted};
        auto with = [&](Entry::Fields f) {
            f.isDeleted = base.isDeleted;
            f.isArchived = base.isArchived;
            return f;
        };
        addNote(QString(), with({.audioPath = store().audioDir() + QStringLiteral("/a.m4a")}));
        addNote(QStringLiteral("Placeholder"),
                with({.images = QList<ImageData>{
                          ImageData::fromPath(store().imagesDir() + "/reindexing_placeholder.jpg")}}));
        addNote(QStringLiteral("Picture"), with({.images = QList<ImageData>{ImageData::fromPath(picture)}}));
        addNote(QStringLiteral("Broken"), with({.images = QList<ImageData>{ImageData::fromPath(broken)}}));
    }
    writeFile(store().imagesDir() + QStringLiteral("/reindexing_placeholder.jpg"));
    for (bool trash : {true, false}) {
        Window w;
        w.openTrashOr(trash);
        EXPECT_TRUE(pumpUntil([&] { return w.card("Broken") && w.card("Broken")->showsBrokenPicture(); }));
        EXPECT_EQ(w.cardTexts(), (QStringList{"Broken", "Picture", "Placeholder", "Voice Note"}));
        EXPECT_EQ(w.card("Voice Note")->showsMicrophone(), !trash);
        EXPECT_FALSE(w.card("Placeholder")->showsPicture());
        EXPECT_TRUE(w.card("Picture")->showsPicture());
        EXPECT_FALSE(w.card("Picture")->showsBrokenPicture());
        EXPECT_FALSE(w.card("Voice Note")->showsPicture());
    }
}

// The detail screen is another screen's; a stand-in registered under its name closes with or
// without a result.
TEST(ArchiveScreen, OpeningANoteReloadsOnlyWhenTheDetailScreenClosesWithAResult) {
    addNote(QStringLiteral("Open me"), {.isArchived = true});
    QString openedWith;
    Window w;
    Navigator::instance().registerRoute(QStringLiteral("detail"), [&](const QVariantMap& arguments) {
        openedWith = arguments.value(QStringLiteral("entryId")).toString();
        return new Screen();
    });
    w.open<ArchiveScreen>();
    int loads = 0;
    QObject::connect(w.screen, &ReviewScreen::refreshed, [&] { ++loads; });
    const QString id = w.card("Open me")->entry().id();

    w.click(w.card("Open me"));
    EXPECT_EQ(openedWith, id);
    Navigator::instance().pop();
    w.settle();
    EXPECT_EQ(loads, 0) << "back without a result";

    w.click(w.card("Open me"));
    w.andReload([] {
        Navigator::instance().pop(QVariantMap{{QStringLiteral("action"), QStringLiteral("archived")}});
    });
    EXPECT_EQ(loads, 2);
}

} // namespace
