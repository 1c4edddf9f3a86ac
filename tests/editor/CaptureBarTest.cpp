// The home screen's capture bar on the real widgets, offscreen.
#include "screens/home/CaptureBar.h"

#include "FakeScheduler.h"
#include "QtPrinters.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "platform/Async.h"
#include "screens/editor/EditorTextField.h"
#include "screens/editor/EntryEditorScreen.h"
#include "screens/home/VoiceRecordingSheet.h"
#include "services/content/AudioService.h"
#include "services/store/DatabaseService.h"
#include "ui/Sheet.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Window {
    QWidget root;
    CaptureBar* bar = nullptr;

    explicit Window(CaptureBar::Services services = CaptureBar::Services::app()) {
        auto* stack = new QWidget(&root);
        auto* layout = new QVBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack, 1);
        Navigator::instance().setHost(stack);
        Navigator::instance().setRoot(new Screen(stack));
        EntryEditorScreen::registerRoute(Navigator::instance());
        bar = new CaptureBar(&root, std::move(services));
        layout->addWidget(bar);
        root.resize(1280, 800);
        root.show();
        settle();
    }
    ~Window() { Navigator::instance().reset(); }
    void settle() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            FakeScheduler::flushPostedEvents();
        }
    }
    void click(QWidget* inside, const char* name) {
        auto* w = inside->findChild<QWidget*>(name);
        ASSERT_TRUE(w) << name;
        QTest::mouseClick(w, Qt::LeftButton);
    }
    size_t noteCount() { return runTask(DatabaseService::instance().getAllEntriesUnfiltered()).size(); }
};

} // namespace

TEST(CaptureBar, TheVoiceSheetOpensAndClosesAtOnceWithoutANote) {
    Window w;
    w.click(w.bar, "voiceNote");
    Sheet* sheet = Sheet::top(&w.root);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectName(), "voiceSheet");
    EXPECT_TRUE(sheet->findChild<QWidget*>("voiceRecordingSheet"));
    w.settle();
    EXPECT_FALSE(Sheet::top(&w.root)) << "the microphone is refused on this desktop build";
    EXPECT_FALSE(AudioService::instance().isRecording());
    EXPECT_EQ(w.noteCount(), 0u);
}

TEST(CaptureBar, NewTextNoteOpensAnEmptyEditorWithTheKeyboard) {
    Window w;
    w.click(w.bar, "newTextNote");
    w.settle();
    auto* editor = qobject_cast<EntryEditorScreen*>(Navigator::instance().top());
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->controller()->isEditing());
    EXPECT_EQ(editor->textField()->toPlainText(), "");
    EXPECT_TRUE(editor->textField()->hasFocus());
}

TEST(CaptureBar, PhotoFromTheCameraOpensNothingAndFromTheGalleryOpensTheEditor) {
    const QString picked = TestEnvironment::home() + "/picked.png";
    auto services = CaptureBar::Services::app();
    const auto realPick = services.pickImage;
    services.pickImage = [realPick,
                          picked](ImageService::ImageSource source) -> QCoro::Task<std::optional<QString>> {
        // The gallery stands in for the desktop's file dialog; the camera is the real service.
        if (source == ImageService::ImageSource::Gallery) co_return picked;
        co_return co_await realPick(source);
    };
    Window w(services);
    w.click(w.bar, "photoNote");
    w.settle();
    ASSERT_TRUE(Sheet::top(&w.root));
    w.click(Sheet::top(&w.root), "takePhoto");
    w.settle();
    EXPECT_FALSE(Sheet::top(&w.root));
    EXPECT_EQ(Navigator::instance().depth(), 1);

    w.click(w.bar, "photoNote");
    w.settle();
    w.click(Sheet::top(&w.root), "chooseFromGallery");
    w.settle();
    auto* editor = qobject_cast<EntryEditorScreen*>(Navigator::instance().top());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->controller()->imageStrip(), QStringList{picked});
}

TEST(CaptureBar, AVoiceNoteWaitsThreeSecondsAtMostForItsPlace) {
    FakeScheduler time(Timestamp::nowLocal().toEpochMicros());
    const qint64 start = time.epochMicros();
    auto services = CaptureBar::Services::app();
    Completion<std::optional<LocationData>> never;
    services.currentLocation = [never]() mutable -> QCoro::Task<std::optional<LocationData>> {
        co_return co_await never;
    };
    qint64 savedAfterMs = -1;
    const auto add = services.addEntry;
    services.addEntry = [&, add](Entry note) -> QCoro::Task<void> {
        savedAfterMs = (time.epochMicros() - start) / 1000;
        co_await add(note);
    };
    Window w(services);
    runTask(w.bar->_saveVoiceNote(QStringLiteral("/rec/a.m4a"), 65));
    EXPECT_EQ(savedAfterMs, 3000);
    const auto notes = runTask(DatabaseService::instance().getAllEntriesUnfiltered());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].content(), "");
    EXPECT_EQ(notes[0].audioDuration(), 65);
    EXPECT_FALSE(notes[0].latitude());
}

TEST(CaptureBar, ElapsedTimeShowsMinutesAndTwoDigitSeconds) {
    const std::vector<std::pair<int, QString>> rows = {
        {0, "0:00"}, {5, "0:05"}, {65, "1:05"}, {90, "1:30"}, {600, "10:00"}};
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(VoiceRecordingSheet::elapsedText(std::chrono::seconds(seconds)), text) << seconds;
}
