// The detail screen on the real widgets, offscreen, inside a window built as the app root builds it:
// the screen stack over a stand-in home screen, and the message bars.
#include "screens/detail/EntryDetailScreen.h"
#include "widgets/MenuRow.h"

#include "FakeNativeSide.h"
#include "FakeScheduler.h"
#include "QtPrinters.h"
#include "RunTask.h"
#include "ScreenStack.h"
#include "models/EntryLink.h"
#include "platform/Console.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"
#include "screens/detail/EntryDetailParts.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Dialogs.h"
#include "ui/IconButton.h"
#include "ui/Icons.h"
#include "ui/ImagePager.h"
#include "ui/MarkdownView.h"
#include "ui/MessageBars.h"
#include "ui/Sheet.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {
auto& store() {
    return MarkdownStorageService::instance();
}

Entry addNote(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, std::move(fields));
    runTask(DatabaseService::instance().insertEntry(e));
    return e;
}

QString picture(const QString& name) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = store().imagesDir() + "/" + name;
    image.save(path);
    return path;
}

struct Window {
    QWidget root;
    MessageBars* bars = nullptr;
    std::optional<ScreenResult> result;

    Window() {
        runTask(store().initialize());
        auto* stack = hostScreenStack(&root);
        Navigator::instance().setRoot(new Screen(stack));
        EntryDetailScreen::registerRoute(Navigator::instance());
        bars = new MessageBars(&root);
        root.resize(1280, 800);
        root.show();
    }
    ~Window() { Navigator::instance().reset(); }

    EntryDetailScreen* open(const QString& id) {
        QVariantMap arguments{{"entryId", id}};
        detach(
            [](Window* w, QVariantMap args) -> QCoro::Task<void> {
                ScreenResult r = co_await Navigator::instance().pushNamed("detail", args);
                w->result = r;
            }(this, arguments),
            "test");
        settle();
        return qobject_cast<EntryDetailScreen*>(Navigator::instance().top());
    }
    void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            FakeScheduler::flushPostedEvents();
        }
    }
};

// The share dialog's stand-in: what would have been shared.
class RecordingShare : public SharePlugin {
public:
    struct Shared {
        QStringList files;
        QString text;
        QString subject;
    };
    QList<Shared> shared;
    QCoro::Task<void> shareText(QString text, QString subject) override {
        shared.append({{}, text, subject});
        co_return;
    }
    QCoro::Task<void> shareFiles(QStringList paths, QString text, QString subject) override {
        shared.append({paths, text, subject});
        co_return;
    }
    static RecordingShare* install() {
        auto share = std::make_unique<RecordingShare>();
        auto* raw = share.get();
        PluginRegistry::instance().registerPlugin(QStringLiteral("DialogShare"), std::move(share));
        return raw;
    }
};

template <typename T> QList<T*> shown(QWidget* screen) {
    QList<T*> out;
    for (T* w : screen->findChildren<T*>())
        if (w->isVisibleTo(screen)) out << w;
    return out;
}

TEST(DetailScreen, PicturesShowDotsOnlyForTwoOrMore) {
    Window w;
    const Entry one =
        addNote("one picture", {.images = QList<ImageData>{ImageData::fromPath(picture("a.png"))}});
    const Entry three = addNote("three", {.images = QList<ImageData>{ImageData::fromPath(picture("b.png")),
                                                                     ImageData::fromPath(picture("c.png")),
                                                                     ImageData::fromPath(picture("d.png"))}});
    EntryDetailScreen* s = w.open(one.id());
    ASSERT_EQ(shown<ImagePager>(s).size(), 1);
    EXPECT_EQ(shown<ImagePager>(s)[0]->height(), 400);
    EXPECT_TRUE(shown<PageDots>(s).isEmpty());
    Navigator::instance().pop();
    w.settle();
    s = w.open(three.id());
    ASSERT_EQ(shown<PageDots>(s).size(), 1);
    EXPECT_EQ(shown<PageDots>(s)[0]->count(), 3);
    ImagePager* pager = shown<ImagePager>(s)[0];
    EXPECT_TRUE(pumpUntil([&] { return pager->hasPicture(0); }));
}

// A picture far past what decodes whole (12,000 × 12,000 pixels, placed in the folder by hand) shows
// scaled down as on its card; a file that cannot be decoded at all shows the broken-picture sign.
TEST(DetailScreen, AHugePictureShowsScaledDownAndABrokenOneShowsItsSign) {
    Window w;
    QFile packed(QStringLiteral(LORELIGHT_FIXTURES "/pictures/12000x12000.png.qz"));
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    const QString huge = store().imagesDir() + "/huge.png";
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(qUncompress(packed.readAll()));
    }
    const QString broken = store().imagesDir() + "/broken.png";
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG\r\n\x1a\n but nothing of a picture after it");
    }
    const Entry note = addNote("two pictures", {.images = QList<ImageData>{ImageData::fromPath(huge),
                                                                          ImageData::fromPath(broken)}});
    EntryDetailScreen* s = w.open(note.id());
    ASSERT_EQ(shown<ImagePager>(s).size(), 1);
    ImagePager* pager = shown<ImagePager>(s)[0];
    EXPECT_TRUE(pumpUntil([&] { return pager->hasPicture(0); }, std::chrono::seconds(60)));
    EXPECT_TRUE(pumpUntil([&] { return pager->isBroken(1); }));
    EXPECT_FALSE(pager->isBroken(0));
    EXPECT_FALSE(pager->hasPicture(1));
}

TEST(DetailScreen, TheTranscriptTakesTheChecklistsPlaceButNotItsProgress) {
    Window w;
    const Entry list = addNote("- [ ] call the bank");
    const Entry spoken =
        addNote("- [ ] call the bank", {.formattedTranscript = QStringLiteral("Call **the bank**.")});
    EntryDetailScreen* s = w.open(list.id());
    ASSERT_EQ(shown<ChecklistProgress>(s).size(), 1);
    EXPECT_EQ(shown<ChecklistProgress>(s)[0]->text(), "0 / 1");
    ASSERT_EQ(shown<ChecklistItemRow>(s).size(), 1);
    EXPECT_EQ(shown<ChecklistItemRow>(s)[0]->itemText(), "call the bank");
    Navigator::instance().pop();
    w.settle();
    s = w.open(spoken.id());
    EXPECT_EQ(shown<ChecklistProgress>(s).size(), 1);
    EXPECT_TRUE(shown<ChecklistItemRow>(s).isEmpty());
    ASSERT_EQ(shown<MarkdownView>(s).size(), 1);
    EXPECT_EQ(shown<MarkdownView>(s)[0]->markdownText(), "Call **the bank**.");
}

TEST(DetailScreen, ATickSavesTheNoteAndTheRowRedraws) {
    Window w;
    const Entry list = addNote("Plan\n- [ ] pack\n- [ ] go");
    EntryDetailScreen* s = w.open(list.id());
    QTest::mouseClick(s->findChild<ChecklistItemRow*>("checklistItem1"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        auto* row = s->findChild<ChecklistItemRow*>("checklistItem1");
        return row && row->isTicked();
    }));
    EXPECT_EQ(runTask(DatabaseService::instance().getEntryById(list.id()))->content(),
              "Plan\n- [ ] pack\n- [x] go");
    EXPECT_EQ(shown<ChecklistProgress>(s)[0]->text(), "1 / 2");
}

TEST(DetailScreen, AVoiceNoteWithoutContentShowsThePlayerAndNoBody) {
    Window w;
    const Entry voice = addNote("", {.audioPath = store().audioDir() + "/v.m4a",
                                     .transcription = QStringLiteral("hello"),
                                     .audioDuration = 750,
                                     .formattedTranscript = QStringLiteral("Hello.")});
    EntryDetailScreen* s = w.open(voice.id());
    EXPECT_TRUE(s->findChild<QWidget*>("audioPlayer")->isVisibleTo(s));
    // The recording is not there: the length comes from the file, not from the note.
    EXPECT_EQ(s->findChild<QLabel*>("audioDuration")->text(), "0:00");
    EXPECT_EQ(s->findChild<QLabel*>("audioPosition")->text(), "0:00");
    EXPECT_FALSE(s->findChild<QWidget*>("audioPlayButton")->isEnabled());
    EXPECT_FALSE(s->findChild<QWidget*>("detailBody")->isVisibleTo(s));
    EXPECT_TRUE(shown<MarkdownView>(s).isEmpty());
}

TEST(DetailScreen, LeavingBeforeTheFirstFrameAsksForNoTranscription) {
    Window w;
    const Entry voice = addNote("", {.audioPath = QStringLiteral("/nowhere/v.m4a")});
    ConsoleCapture console;
    {
        EntryDetailScreen screen(voice.id());
        QCoreApplication::processEvents();
    }
    w.settle();
    EXPECT_FALSE(console.contains("Retrying transcription"));
    // Shown, it asks once.
    w.open(voice.id());
    w.settle();
    EXPECT_TRUE(console.contains("EntryProvider: Retrying transcription for " + voice.id()));
}

TEST(DetailScreen, ACategoryChipReadsInCapitalsAndClosesWithTheStoredName) {
    Window w;
    const Entry note = addNote("sorted", {.categories = QStringList{"Work"}});
    EntryDetailScreen* s = w.open(note.id());
    auto* chip = s->findChild<CategoryChip*>("categoryChip");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->shownText(), "WORK");
    QTest::mouseClick(chip, Qt::LeftButton);
    w.settle();
    ASSERT_TRUE(w.result.has_value());
    EXPECT_EQ(*w.result, (QVariantMap{{"searchTag", "Work"}}));
    EXPECT_EQ(Navigator::instance().depth(), 1);
}

TEST(DetailScreen, AMissingNoteOffersRetry) {
    Window w;
    Entry later("found on retry");
    EntryDetailScreen* s = w.open(later.id());
    EXPECT_TRUE(s->findChild<QWidget*>("detailNotFound")->isVisible());
    EXPECT_EQ(s->findChild<QLabel*>("notFoundTitle")->text(), "Entry not found");
    EXPECT_EQ(s->findChild<QLabel*>("notFoundId")->text(), "ID: " + later.id());
    EXPECT_FALSE(s->findChild<QWidget*>("detailPinButton")->isVisible());
    runTask(DatabaseService::instance().insertEntry(later));
    QTest::mouseClick(s->findChild<QPushButton*>("retryButton"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !shown<MarkdownView>(s).isEmpty(); }));
    EXPECT_EQ(shown<MarkdownView>(s)[0]->markdownText(), "found on retry");
    EXPECT_FALSE(s->findChild<QWidget*>("detailNotFound")->isVisible());
}

TEST(DetailScreen, PicturesInTheTextComeOnlyFromTheMediaFolders) {
    Window w;
    QTemporaryDir elsewhere;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString outside = elsewhere.filePath("outside.png");
    image.save(outside);
    const QString inside = picture("inside.png");
    const Entry note =
        addNote(QStringLiteral("![in](%1)\n\n![out](%2)\n\n![web](http://127.0.0.1:9/x.png)")
                    .arg(QUrl::fromLocalFile(inside).toString(), QUrl::fromLocalFile(outside).toString()));
    EntryDetailScreen* s = w.open(note.id());
    MarkdownView* view = shown<MarkdownView>(s).value(0);
    ASSERT_TRUE(view);
    auto resource = [&](const QString& url) {
        return view->document()->resource(QTextDocument::ImageResource, QUrl(url));
    };
    ASSERT_TRUE(pumpUntil([&] { return resource(QUrl::fromLocalFile(inside).toString()).isValid(); }));
    w.settle();
    EXPECT_FALSE(resource(QUrl::fromLocalFile(outside).toString()).isValid());
    EXPECT_FALSE(resource("http://127.0.0.1:9/x.png").isValid());
}

TEST(DetailScreen, WithoutSingleNoteSkillsTheMenuStillOffersConverting) {
    Window w;
    const Entry note = addNote("plain");
    EntryDetailScreen* s = w.open(note.id());
    detach(s->showSkillsMenu(), "test");
    ASSERT_TRUE(pumpUntil([&] { return Sheet::top(s) != nullptr; }));
    Sheet* sheet = Sheet::top(s);
    EXPECT_TRUE(sheet->findChildren<MenuRow*>("skillRow").isEmpty());
    ASSERT_TRUE(sheet->findChild<MenuRow*>("convertToSkillRow"));
    EXPECT_EQ(sheet->findChild<MenuRow*>("convertToSkillRow")->title(), "Convert this note to a skill");
    sheet->dismiss();
    w.settle();
}
// Drives the share sheet and picks `row`.
void shareThrough(Window& w, EntryDetailScreen* s, const char* row) {
    detach(s->shareEntry(), "test");
    ASSERT_TRUE(pumpUntil([&] { return Sheet::top(s) != nullptr; }));
    QTest::mouseClick(Sheet::top(s)->findChild<MenuRow*>(row), Qt::LeftButton);
    w.settle();
    pumpUntil([&] { return Sheet::top(s) == nullptr; });
}

TEST(DetailScreen, ShareCarriesOnlyTheNotesOwnMedia) {
    Window w;
    RecordingShare* share = RecordingShare::install();
    QTemporaryDir elsewhere;
    QFile secret(elsewhere.filePath("secret.png"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not a picture of the note");
    secret.close();
    const QString own = picture("own.png");
    const Entry mixed = addNote(
        "with pictures",
        {.images = QList<ImageData>{ImageData::fromPath(own), ImageData::fromPath(secret.fileName())}});
    const Entry foreign =
        addNote("only a foreign path", {.images = QList<ImageData>{ImageData::fromPath(secret.fileName())}});
    EntryDetailScreen* s = w.open(mixed.id());
    shareThrough(w, s, "shareRow");
    Navigator::instance().pop();
    w.settle();
    s = w.open(foreign.id());
    shareThrough(w, s, "shareRow");
    ASSERT_EQ(share->shared.size(), 2);
    EXPECT_EQ(share->shared[0].files, QStringList{QFileInfo(own).canonicalFilePath()});
    EXPECT_EQ(share->shared[0].text, "with pictures");
    EXPECT_TRUE(share->shared[1].files.isEmpty());
    EXPECT_EQ(share->shared[1].text, "only a foreign path");
}

TEST(DetailScreen, SendToAiSharesTheDocumentUnderTheTitle) {
    Window w;
    RecordingShare* share = RecordingShare::install();
    const Entry note = addNote("## Trip plan\nbooking");
    EntryDetailScreen* s = w.open(note.id());
    shareThrough(w, s, "sendToAiRow");
    ASSERT_EQ(share->shared.size(), 1);
    EXPECT_EQ(share->shared[0].subject, "Trip plan");
    EXPECT_TRUE(share->shared[0].text.startsWith(
        QStringLiteral("{\n  \"id\": \"%1\",\n  \"title\": \"Trip plan\"").arg(note.id())));
}
// The dialog of that name once it is shown.
KitDialog* shownDialog(Window& w, const char* name) {
    KitDialog* found = nullptr;
    pumpUntil([&] {
        for (KitDialog* d : w.root.findChildren<KitDialog*>(name))
            if (d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

TEST(DetailScreen, ConvertingThroughTheDialogCreatesTheSkillAndSaysSo) {
    Window w;
    const Entry note = addNote("Summarise {{content}} in three bullets");
    EntryDetailScreen* s = w.open(note.id());
    detach(s->showSkillsMenu(), "test");
    ASSERT_TRUE(pumpUntil([&] { return Sheet::top(s) != nullptr; }));
    QTest::mouseClick(Sheet::top(s)->findChild<MenuRow*>("convertToSkillRow"), Qt::LeftButton);
    KitDialog* dialog = shownDialog(w, "convertSkillDialog");
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("skillNameField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    QTest::keyClicks(field, "  Three Bullets ");
    QTest::mouseClick(dialog->findChild<QPushButton*>("convertCreateButton"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return w.bars->isShowing(); }));
    EXPECT_EQ(w.bars->currentText(), "Skill \"Three Bullets\" created");
    bool made = false;
    for (const Skill& skill : runTask(SkillsService::instance().loadSkills()))
        made = made || skill.name() == "Three Bullets";
    EXPECT_TRUE(made);
}

TEST(DetailScreen, AVoiceNoteWithRecordingAndTranscriptAsksWhatToShare) {
    Window w;
    RecordingShare* share = RecordingShare::install();
    const QString recording = store().audioDir() + "/talk.m4a";
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really sound");
    file.close();
    const Entry voice = addNote("", {.audioPath = recording,
                                     .transcription = QStringLiteral("raw words"),
                                     .formattedTranscript = QStringLiteral("Tidy words.")});
    struct Case {
        const char* button;
        QStringList files;
        QString text;
    };
    const Case cases[] = {
        {"shareAudioButton", {QFileInfo(recording).canonicalFilePath()}, {}},
        {"shareTranscriptButton", {}, QStringLiteral("Tidy words.")},
        {"shareCancelButton", {}, {}},
    };
    for (const Case& c : cases) {
        share->shared.clear();
        EntryDetailScreen* s = w.open(voice.id());
        detach(s->shareEntry(), "test");
        ASSERT_TRUE(pumpUntil([&] { return Sheet::top(s) != nullptr; }));
        QTest::mouseClick(Sheet::top(s)->findChild<MenuRow*>("shareRow"), Qt::LeftButton);
        KitDialog* dialog = shownDialog(w, "shareVoiceDialog");
        ASSERT_NE(dialog, nullptr) << c.button;
        auto* question = dialog->findChild<QLabel*>("dialogMessage");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), "What would you like to share?");
        EXPECT_TRUE(question->isVisible());
        QTest::mouseClick(dialog->findChild<QPushButton*>(c.button), Qt::LeftButton);
        w.settle();
        if (c.files.isEmpty() && c.text.isEmpty()) {
            EXPECT_TRUE(share->shared.isEmpty()) << c.button;
        } else {
            ASSERT_EQ(share->shared.size(), 1) << c.button;
            EXPECT_EQ(share->shared[0].files, c.files) << c.button;
            EXPECT_EQ(share->shared[0].text, c.text) << c.button;
        }
        Navigator::instance().pop();
        w.settle();
    }
}

TEST(DetailScreen, ANewNoteFromASkillLeavesTheSheetAndTheScreenWithoutAnUndoBar) {
    Window w;
    FakeNativeSide native(QStringLiteral("lorelight/tag_generator"));
    native.answer(QStringLiteral("updateModelConfig"), {});
    native.answer(QStringLiteral("isAvailable"), true);
    native.answer(QStringLiteral("executeSkill"), QStringLiteral("A summary"));
    native.answer(QStringLiteral("generateTags"), QVariantMap{});
    runTask(
        OnDeviceAiService::instance().updateModelSettings(OnDeviceAiService::instance().getModelSettings()));
    addNote(QStringLiteral("# Summarise\n\n> Sums a note up.\n\n{{content}}"),
            {.tags = QStringList{"skill", "skill-new-note"}});
    const Entry note = addNote("a long note to sum up");
    EntryDetailScreen* s = w.open(note.id());
    detach(s->showSkillsMenu(), "test");
    ASSERT_TRUE(pumpUntil([&] { return Sheet::top(s) && Sheet::top(s)->findChild<MenuRow*>("skillRow"); }));
    MenuRow* row = Sheet::top(s)->findChild<MenuRow*>("skillRow");
    EXPECT_EQ(row->chipText(), "New note");
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return w.root.findChild<QWidget*>("newNoteButton") != nullptr; }));
    QTest::mouseClick(w.root.findChild<QWidget*>("newNoteButton"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 1; }));
    w.settle();
    ASSERT_TRUE(w.result.has_value()) << "the screen has closed";
    EXPECT_FALSE(w.result->has_value()) << "without a result";
    EXPECT_EQ(Sheet::top(&w.root), nullptr);
    EXPECT_FALSE(w.bars->isShowing());
    bool listed = false;
    for (const Entry& e : EntryProvider::instance().entries())
        listed = listed || e.content() == "A summary";
    EXPECT_TRUE(listed);
}
// A recording of `seconds` of silence, 8 kHz mono 16-bit WAV, in the audio folder.
QString recording(const QString& name, int seconds) {
    const QString path = store().audioDir() + "/" + name;
    const quint32 data = quint32(8000 * 2 * seconds);
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + data);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << data;
    wav.append(QByteArray(int(data), '\0'));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(wav);
    return path;
}

QString label(QWidget* s, const char* name) {
    return s->findChild<QLabel*>(name)->text();
}

TEST(DetailScreen, ThePlayerIsPreparedFromTheRecordingAndSeeksBeforeTheFirstPlay) {
    Window w;
    const Entry voice = addNote(
        "",
        {.audioPath = recording("three.wav", 3), .transcription = QStringLiteral("hi"), .audioDuration = 42});
    EntryDetailScreen* s = w.open(voice.id());
    ASSERT_TRUE(pumpUntil([&] { return label(s, "audioDuration") == "0:03"; }))
        << label(s, "audioDuration").toStdString();
    EXPECT_TRUE(s->findChild<QWidget*>("audioPlayButton")->isEnabled());
    auto* slider = s->findChild<QSlider*>("audioSlider");
    slider->setSliderDown(true);
    slider->setSliderPosition(2000);
    slider->setSliderDown(false);
    EXPECT_TRUE(pumpUntil([&] { return label(s, "audioPosition") == "0:02"; }))
        << label(s, "audioPosition").toStdString();
}

TEST(DetailScreen, PlayWithoutABackEndOrAnOutputSaysWhyAndTheScreenStaysUsable) {
    const struct {
        const char* variable;
        const char* value;
        QString says;
    } cases[] = {
        {"QT_MEDIA_BACKEND", "none",
         "Could not play the recording: no audio back end of Qt Multimedia is installed"},
        {"PULSE_SERVER", "unix:/nonexistent/pulse",
         "Could not play the recording: no audio output is available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const QByteArray before = qgetenv(c.variable);
        qputenv(c.variable, c.value);
        {
            Window w;
            const Entry voice = addNote("", {.audioPath = recording("one.wav", 1)});
            EntryDetailScreen* s = w.open(voice.id());
            pumpEvents(std::chrono::milliseconds(300));
            auto* play = s->findChild<QWidget*>("audioPlayButton");
            for (int press = 0; press < 2; ++press) {
                QTest::mouseClick(play, Qt::LeftButton);
                ASSERT_TRUE(pumpUntil([&] { return w.bars->isShowing(); }));
                EXPECT_EQ(w.bars->currentText(), c.says);
                EXPECT_EQ(w.bars->currentLook(), MessageBar::Look::error);
                w.bars->clearAll();
            }
            EXPECT_EQ(label(s, "audioPosition"), "0:00");
            EXPECT_TRUE(play->isEnabled());
        }
        if (before.isNull())
            qunsetenv(c.variable);
        else
            qputenv(c.variable, before);
    }
}
} // namespace

TEST(DetailScreen, ThePinIsHollowUntilThePressPinsTheNote) {
    Window w;
    const Entry note = addNote("pin me");
    EntryDetailScreen* s = w.open(note.id());
    auto* pin = s->findChild<IconButton*>("detailPinButton");
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->iconName(), "push_pin_outlined");
    QTest::mouseClick(pin, Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return pin->iconName() == "push_pin"; }));
    EXPECT_TRUE(runTask(DatabaseService::instance().getEntryById(note.id()))->isPinned());
}

TEST(DetailScreen, AnOutlinedIconIsTheHollowShapeOfItsGlyph) {
    if (!Theme::instance().hasIconFont()) GTEST_SKIP() << "no icon font on this machine";
    auto inked = [](const QString& name) {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        Icons::draw(p, QRectF(0, 0, 48, 48), name, Qt::black);
        p.end();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) > 128;
        return n;
    };
    const int filled = inked("push_pin");
    const int hollow = inked("push_pin_outlined");
    EXPECT_GT(hollow, filled / 5) << "a pin, not a dot or nothing";
    EXPECT_LT(hollow, filled * 3 / 4) << "an outline, not the filled glyph";
}

TEST(DetailScreen, ExtractedTextOpensInsideItsBox) {
    Window w;
    const Entry note =
        addNote("a sign", {.images = QList<ImageData>{
                               ImageData::fromPath(picture("sign.png")).copyWith({.text = "NO ENTRY"})}});
    EntryDetailScreen* s = w.open(note.id());
    auto box = [&] { return s->findChild<ExtractedTextBox*>("extractedTextBox"); };
    ASSERT_TRUE(box());
    EXPECT_EQ(box()->findChild<QLabel*>("extractedTextArrow")->text(), "expand_more");
    EXPECT_EQ(s->findChild<QLabel*>("extractedText"), nullptr);
    const int closedHeight = box()->height();
    QTest::mouseClick(box(), Qt::LeftButton);
    w.settle();
    ASSERT_TRUE(box());
    auto* text = box()->findChild<QLabel*>("extractedText");
    ASSERT_TRUE(text) << "the text is part of the box";
    EXPECT_EQ(text->text(), "NO ENTRY");
    EXPECT_TRUE(text->isVisibleTo(s));
    EXPECT_TRUE(box()->rect().contains(text->geometry()));
    EXPECT_GT(box()->height(), closedHeight);
    EXPECT_EQ(box()->findChild<QLabel*>("extractedTextArrow")->text(), "expand_less");
    QTest::mouseClick(box()->findChild<QLabel*>("extractedText"), Qt::LeftButton);
    w.settle();
    EXPECT_EQ(s->findChild<QLabel*>("extractedText"), nullptr) << "a tap anywhere on the box closes it";
}

TEST(DetailScreen, ReprocessCarriesItsRefreshIconThenASpinnerInItsPlace) {
    Window w;
    const Entry note = addNote("again");
    EntryDetailScreen* s = w.open(note.id());
    QTest::mouseClick(s->findChild<QPushButton*>("showDebugButton"), Qt::LeftButton);
    w.settle();
    auto* debug = s->findChild<DebugSection*>("debugSection");
    auto button = [&] { return debug->findChild<QPushButton*>("reprocessButton"); };
    ASSERT_TRUE(button());
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(button()->findChild<QLabel*>("reprocessIcon")->text(), "refresh");
    EXPECT_EQ(button()->findChild<QLabel*>("reprocessLabel")->text(), "Re-process Entry");
    EXPECT_EQ(debug->findChild<Spinner*>(), nullptr);
    debug->setEntry(*runTask(DatabaseService::instance().getEntryById(note.id())), true);
    ASSERT_TRUE(button());
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_EQ(button()->findChild<QLabel*>("reprocessLabel")->text(), "Re-processing...");
    EXPECT_EQ(button()->accessibleName(), "Re-processing...");
    EXPECT_TRUE(button()->findChild<Spinner*>("reprocessSpinner")) << "the spinner is inside the button";
    EXPECT_EQ(button()->findChild<QLabel*>("reprocessIcon"), nullptr);
}

TEST(DetailScreen, RelatedNotesHeadingKeepsAGapAfterItsIcon) {
    Window w;
    const Entry other = addNote("the other one");
    const Entry note = addNote(
        "linked", {.links = QList<LinkData>{LinkData(EntryLink::urlFor(other.id()), {.title = "Other"})}});
    EntryDetailScreen* s = w.open(note.id());
    auto* icon = s->findChild<QLabel*>("relatedNotesIcon");
    auto* title = s->findChild<QLabel*>("relatedNotesTitle");
    ASSERT_TRUE(icon && title);
    EXPECT_GE(title->geometry().left() - icon->geometry().right() - 1, 8);
}

TEST(DetailScreen, CategoryChipTextIsWhiteInBothThemes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme::instance().setDark(dark, false);
        CategoryChip chip("Work");
        chip.resize(chip.sizeHint());
        const QImage image = chip.grab().toImage();
        // Only inside the pill, where the letters are: the corners show whatever lies behind it.
        const int h = image.height();
        int white = 0;
        for (int y = h / 4; y < h * 3 / 4; ++y)
            for (int x = h / 2; x < image.width() - h / 2; ++x) {
                const QColor px = image.pixelColor(x, y);
                white += px.red() > 235 && px.green() > 235 && px.blue() > 235;
            }
        EXPECT_GT(white, 5) << "the letters are white";
    }
    Theme::instance().setDark(false, false);
}
