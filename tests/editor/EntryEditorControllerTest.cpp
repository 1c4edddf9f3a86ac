#include "screens/editor/EntryEditorController.h"

#include "FakeNativeSide.h"
#include "PlainEditorField.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "services/ai/SkillsService.h"
#include "services/content/ContentPaths.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

Entry stored(const QString& id) {
    auto e = runTask(DatabaseService::instance().getEntryById(id));
    if (!e) throw std::runtime_error("note not stored");
    return *e;
}

Entry addNote(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, std::move(fields));
    runTask(DatabaseService::instance().insertEntry(e));
    return stored(e.id());
}

QList<Entry> allNotes() {
    auto rows = runTask(DatabaseService::instance().getAllEntriesUnfiltered());
    return QList<Entry>(rows.begin(), rows.end());
}

QString picture(const QString& name, QColor colour) {
    const QString path = TestEnvironment::home() + "/picked-" + name;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path);
    return path;
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The editor over a plain field, with what it shows and closes on record.
struct Editor {
    explicit Editor(std::optional<Entry> entry, QString text = {}, QStringList images = {},
                    EntryEditorController::Services services = EntryEditorController::Services::app())
        : field(entry ? entry->content() : text)
        , controller(entry, images, text.isEmpty() ? std::nullopt : std::optional<QString>(text),
                     std::move(services)) {
        controller.field = &field;
        controller.close = [this] { ++closed; };
        QObject::connect(&controller, &EntryEditorController::message,
                         [this](const MessageBar& b) { bars << b; });
        controller.start();
    }
    QStringList barTexts() const {
        QStringList out;
        for (const auto& b : bars)
            out << b.text;
        return out;
    }
    PlainEditorField field;
    EntryEditorController controller;
    QList<MessageBar> bars;
    int closed = 0;
};

} // namespace

TEST(EditorDone, BlankTextWithoutImagesStaysOpenAndSavesNothing) {
    Editor e(std::nullopt, " \n\t ");
    runTask(e.controller.done());
    EXPECT_EQ(e.barTexts(), QStringList{"Please enter some content or add an image"});
    EXPECT_EQ(e.bars.value(0).duration, 4000ms);
    EXPECT_EQ(e.closed, 0);
    EXPECT_TRUE(allNotes().isEmpty());
}

TEST(EditorDone, AFailingSaveShowsTheErrorAndKeepsTextAndImages) {
    const Entry note = addNote("before", {.images = QList<ImageData>{ImageData::fromPath("/img/a.jpg")}});
    auto services = EntryEditorController::Services::app();
    services.updateEntry = [](Entry) -> QCoro::Task<void> {
        throw std::runtime_error("disk full");
        co_return;
    };
    Editor e(note, {}, {}, services);
    e.field.state = {"after", 2, 2};
    e.controller._newImageFiles << picture("n.png", Qt::red);
    runTask(e.controller.done());
    EXPECT_EQ(e.barTexts(), QStringList{"Error saving entry: disk full"});
    EXPECT_EQ(e.closed, 0);
    EXPECT_FALSE(e.controller._isSaving);
    EXPECT_EQ(e.field.state.text, "after");
    EXPECT_EQ(e.controller.imageStrip(), note.imagePaths() + QStringList{picture("n.png", Qt::red)});
    EXPECT_EQ(stored(note.id()).content(), "before");
}

TEST(EditorDone, ANoteTrashedOrGoneMeanwhileIsNotWrittenBack) {
    struct Row {
        const char* name;
        std::function<void(const Entry&)> meanwhile;
        QString bar;
    };
    const std::vector<Row> rows = {
        {"trashed", [](const Entry& n) { runTask(EntryProvider::instance().trashEntry(n.id())); },
         "Error saving entry: the note is in the trash"},
        {"deleted", [](const Entry& n) { runTask(DatabaseService::instance().deleteEntry(n.id())); },
         "Error saving entry: the note no longer exists"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Entry note = addNote(QString("kept ") + r.name);
        Editor e(note);
        e.field.state.text = "typed";
        r.meanwhile(note);
        runTask(e.controller.done());
        EXPECT_EQ(e.barTexts(), QStringList{r.bar});
        EXPECT_EQ(e.closed, 0);
        EXPECT_EQ(e.field.state.text, "typed");
        const auto now = runTask(DatabaseService::instance().getEntryById(note.id()));
        if (now) {
            EXPECT_EQ(now->content(), note.content());
        }
    }
}

TEST(EditorDone, ANewNoteWithTwoPickedImagesSavesCopiesInOrder) {
    const QString first = picture("first.png", Qt::red);
    const QString second = picture("second.png", Qt::blue);
    Editor e(std::nullopt, "  two pictures \n", {first, second});
    runTask(e.controller.done());
    EXPECT_EQ(e.closed, 1);
    const QList<Entry> notes = allNotes();
    ASSERT_EQ(notes.size(), 1);
    const Entry saved = stored(notes[0].id());
    EXPECT_EQ(saved.content(), "two pictures");
    const QStringList paths = saved.imagePaths();
    ASSERT_EQ(paths.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(QFileInfo(paths[i]).absolutePath(), QDir(ContentPaths::imagesDir()).absolutePath());
        EXPECT_EQ(bytesOf(paths[i]), bytesOf(i == 0 ? first : second));
    }
    EXPECT_FALSE(saved.latitude());
}

TEST(EditorDone, WhiteSpaceWithOneImageSavesAnEmptyNoteWithIt) {
    Editor e(std::nullopt, "   ", {picture("only.png", Qt::green)});
    runTask(e.controller.done());
    const QList<Entry> notes = allNotes();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(stored(notes[0].id()).content(), "");
    EXPECT_EQ(stored(notes[0].id()).images().size(), 1);
}

TEST(EditorDone, AnEditKeepsTheTagsThePipelineAddedWhileTyping) {
    const Entry note = addNote("first draft", {.links = QList<LinkData>{}});
    Editor e(note);
    e.field.state.text = "second draft";
    // Processing finishes while the editor is open.
    runTask(EntryProvider::instance()._saveProcessingResult(note.id(), [](const Entry& n) {
        return n.copyWith({.tags = QStringList{"travel"},
                           .categories = QStringList{"Trips"},
                           .agentTrace = QStringList{"tagged"}});
    }));
    runTask(e.controller.done());
    EXPECT_EQ(e.closed, 1);
    const Entry saved = stored(note.id());
    EXPECT_EQ(saved.content(), "second draft");
    EXPECT_EQ(saved.tags(), QStringList{"travel"});
    EXPECT_EQ(saved.categories(), QStringList{"Trips"});
}

TEST(EditorDone, AnEditOfAPhotoNoteKeepsWhatWasRecognisedInItsPictures) {
    const QString a = ContentPaths::imagesDir() + "/a.png";
    const QString b = ContentPaths::imagesDir() + "/b.png";
    const Entry note = addNote("photos", {.images = QList<ImageData>{
                                              ImageData("a.png", {.path = a,
                                                                  .text = "STOP",
                                                                  .labels = QStringList{"sign"},
                                                                  .description = "a red sign"}),
                                              ImageData("b.png", {.path = b, .text = "EXIT"}),
                                          }});
    Editor e(note);
    e.controller.removeImage(1);
    e.field.state.text = "one photo";
    runTask(e.controller.done());
    const Entry saved = stored(note.id());
    ASSERT_EQ(saved.images().size(), 1);
    EXPECT_EQ(saved.images()[0].path(), a);
    EXPECT_EQ(saved.images()[0].text(), "STOP");
    EXPECT_EQ(saved.images()[0].labels(), QStringList{"sign"});
    EXPECT_EQ(saved.images()[0].description(), "a red sign");
}

TEST(EditorDone, RemovingEveryImageSavesTheNoteWithoutImages) {
    const Entry note = addNote(
        "x", {.images = QList<ImageData>{ImageData::fromPath("/i/1.png"), ImageData::fromPath("/i/2.png")}});
    Editor e(note);
    e.controller.removeImage(0);
    e.controller.removeImage(0);
    runTask(e.controller.done());
    EXPECT_TRUE(stored(note.id()).images().isEmpty());
}

namespace {
const QString kChannel = QStringLiteral("lorelight/tag_generator");

// A model that is available and answers every skill with `answer`, and one skill note in the store.
class EditorSkill : public ::testing::Test {
protected:
    EditorSkill() {
        native.answer("updateModelConfig", {});
        native.answer("isAvailable", true);
        native.answer("executeSkill", QStringLiteral("RESULT"));
        // Tagging a saved note is not what these tests look at.
        native.fail("generateTags", "E", QStringLiteral("offline"));
        runTask(OnDeviceAiService::instance().updateModelSettings(
            OnDeviceAiService::instance().getModelSettings()));
        addNote("# Summary: Week #2\n\n> Sums up.\n\n{{content}}", {.tags = QStringList{"skill"}});
    }
    // Picks the first skill offered and answers the result sheet with `onSheet`.
    void wire(Editor& e,
              std::function<QCoro::Task<void>(EntryEditorController::Apply, EntryEditorController::Insert)>
                  onSheet) {
        e.controller.pickSkill = [this](QList<Skill> skills) -> QCoro::Task<std::optional<Skill>> {
            offered = skills;
            co_return skills.isEmpty() ? std::nullopt : std::optional<Skill>(skills.first());
        };
        e.controller.showProgress = [this](QString text) { progress << text; };
        e.controller.closeProgress = [this] { progress << "closed"; };
        e.controller.showResult = [this, onSheet](SkillOutputType type, EntryEditorController::Apply apply,
                                                  QString text, QString name,
                                                  EntryEditorController::Insert insert) -> QCoro::Task<void> {
            sheet = {name, text};
            EXPECT_EQ(type, SkillOutputType::append);
            co_await onSheet(apply, insert);
        };
    }
    FakeScheduler time;
    FakeNativeSide native{kChannel};
    QList<Skill> offered;
    QStringList progress;
    QStringList sheet;
};
} // namespace

TEST_F(EditorSkill, BlankTextAsksForContentFirst) {
    Editor e(std::nullopt, "   ");
    wire(e, [](auto, auto) -> QCoro::Task<void> { co_return; });
    runTask(e.controller.runSkill());
    EXPECT_EQ(e.barTexts(), QStringList{"Write some content first"});
    EXPECT_EQ(e.bars.value(0).duration, 2000ms);
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_EQ(native.callCount("executeSkill"), 0);
}

TEST_F(EditorSkill, AFailingSkillShowsARedBar) {
    struct Row {
        const char* name;
        std::optional<QString> error;
        QString bar;
    };
    const std::vector<Row> rows = {
        {"with an error", QStringLiteral("model busy"), "Skill failed: model busy"},
        {"without output or error", std::nullopt, "Skill failed: empty result"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto services = EntryEditorController::Services::app();
        services.executeSkillRaw = [&r](Skill, QList<Entry>) -> QCoro::Task<AiTextResult> {
            co_return AiTextResult{std::nullopt, r.error};
        };
        Editor e(std::nullopt, "text", {}, services);
        wire(e, [](auto, auto) -> QCoro::Task<void> { co_return; });
        sheet.clear();
        progress.clear();
        runTask(e.controller.runSkill());
        EXPECT_EQ(e.barTexts(), QStringList{r.bar});
        EXPECT_EQ(e.bars.value(0).look, MessageBar::Look::error);
        EXPECT_EQ(e.bars.value(0).duration, 4000ms);
        EXPECT_EQ(progress, (QStringList{QStringLiteral("Running \"Summary: Week #2\"\u2026"), "closed"}));
        EXPECT_TRUE(sheet.isEmpty());
    }
}

TEST_F(EditorSkill, InsertPutsTheResultAtTheCaret) {
    Editor e(std::nullopt, "ab\ncd");
    e.field.state = {"ab\ncd", 2, 2};
    wire(e, [](auto, EntryEditorController::Insert insert) -> QCoro::Task<void> { co_await insert("R"); });
    runTask(e.controller.runSkill());
    EXPECT_EQ(sheet, (QStringList{"Summary: Week #2", "RESULT"}));
    EXPECT_EQ(e.field.state.text, "ab\n\nR\ncd");
    EXPECT_EQ(e.field.state.selectionStart, 5);
    EXPECT_EQ(e.field.focusRequests, 1);
}

TEST_F(EditorSkill, ReplaceAllLeavesTheSelectionUnsetSoBoldActsAtTheEnd) {
    Editor e(std::nullopt, "old text");
    e.field.state = {"old text", 1, 3};
    wire(e, [](EntryEditorController::Apply apply, auto) -> QCoro::Task<void> {
        co_await apply("new", SkillOutputType::replace);
    });
    runTask(e.controller.runSkill());
    EXPECT_EQ(e.field.state.text, "new");
    EXPECT_TRUE(e.field.state.selectionUnset());
    e.controller.format(EntryEditorController::Format::bold);
    EXPECT_EQ(e.field.state.text, "new**bold**");
    EXPECT_EQ(e.field.state.selectionStart, 9);
}

TEST_F(EditorSkill, NewNoteSavesASecondNoteWithTheSkillTagAndKeepsTheText) {
    const Entry note = addNote("my text");
    Editor e(note);
    wire(e, [](EntryEditorController::Apply apply, auto) -> QCoro::Task<void> {
        co_await apply("summary body", SkillOutputType::newNote);
    });
    runTask(e.controller.runSkill());
    EXPECT_EQ(e.field.state.text, "my text");
    EXPECT_EQ(e.closed, 0);
    EXPECT_TRUE(SkillsService::instance().onEntryCreated);
    std::optional<Entry> created;
    for (const Entry& n : allNotes())
        if (n.content().startsWith("summary body")) created = stored(n.id());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->content(), "summary body");
    EXPECT_EQ(created->tags(), QStringList{"summary:-week-#2"});
    EXPECT_EQ(stored(note.id()).content(), "my text");
}

TEST_F(EditorSkill, OnlySingleInputSkillsAreOfferedAndTheNoteRunsWithTheTypedText) {
    addNote("# Combine\n\n{{content}}", {.tags = QStringList{"skill", "skill-multi"}});
    const Entry note = addNote("stored text");
    Editor e(note);
    e.field.state.text = "  typed text ";
    wire(e, [](auto, auto) -> QCoro::Task<void> { co_return; });
    runTask(e.controller.runSkill());
    QStringList names;
    for (const Skill& s : offered)
        names << s.name();
    EXPECT_EQ(names, QStringList{"Summary: Week #2"});
    const auto calls = native.callsOf("executeSkill");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].arguments.value("prompt").toString().contains("typed text"));
    EXPECT_FALSE(calls[0].arguments.value("prompt").toString().contains("stored text"));
}

TEST(EditorConfigure, ASavedConfigurationIsTheNoteDoneStartsFrom) {
    const Entry skill = addNote("# S\n\n{{content}}", {.tags = QStringList{"skill"}});
    Editor e(skill);
    e.controller.openSkillConfig = [](Entry n) -> QCoro::Task<std::optional<Entry>> {
        Entry saved = n.copyWith({.tags = QStringList{"skill", "skill-replace"}});
        co_await DatabaseService::instance().updateEntry(saved);
        co_return saved;
    };
    runTask(e.controller.configureSkill());
    EXPECT_EQ(e.controller.entry()->tags(), (QStringList{"skill", "skill-replace"}));
    runTask(e.controller.done());
    EXPECT_EQ(stored(skill.id()).tags(), (QStringList{"skill", "skill-replace"}));
}

TEST(EditorPlace, ANewNoteAsksForItsPlaceAndAnEditTakesTheNotes) {
    auto services = EntryEditorController::Services::app();
    int asked = 0;
    services.currentLocation = [&asked]() -> QCoro::Task<std::optional<LocationData>> {
        ++asked;
        co_return LocationData{1.5, 2.5, std::nullopt};
    };
    Editor fresh(std::nullopt, "x", {}, services);
    FakeScheduler::flushPostedEvents();
    EXPECT_EQ(fresh.controller.placeText(), "Location captured");
    EXPECT_FALSE(fresh.controller._isLocating);
    runTask(fresh.controller.done());
    const Entry saved = stored(allNotes().value(0).id());
    EXPECT_EQ(saved.latitude(), 1.5);

    Editor edit(addNote("y", {.latitude = 3.0, .longitude = 4.0, .placeName = "Harbour"}), {}, {}, services);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(edit.controller.placeText(), "Harbour");
}
