// The real file selection panels, offscreen: a real QFileDialog, filled and closed as a person or the
// window manager would, behind the image picker that the capture bar and the editor use.
#include "PluginDialogs.h"
#include "Plugins.h"

#include "RunTask.h"
#include "platform/PluginRegistry.h"
#include "services/content/ImageService.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
template <typename T> T* findShown(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<T*>(w);
        if (d && d->isVisible() && d->objectName() == QLatin1String(name)) return d;
    }
    return nullptr;
}

template <typename T> T* visibleTopLevel(const char* name) {
    T* found = nullptr;
    pumpUntil([&] { return (found = findShown<T>(name)) != nullptr; }, std::chrono::seconds(5));
    return found;
}

// Goes to the file's folder, waits for its listing, types the file's name and presses Open (or Save),
// as a person would. Pressing before the listing lands races the dialog's own selection updates.
void choose(QFileDialog* dialog, const QString& path) {
    const QFileInfo file(path);
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    bool listed = false;
    const auto connection =
        QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog,
                         [&](const QString& dir) { listed = listed || dir == file.absolutePath(); });
    dialog->setDirectory(file.absolutePath());
    pumpUntil([&] { return listed; }, std::chrono::seconds(3));
    QObject::disconnect(connection);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, file.fileName());
    if (QCompleter* c = field->completer()) c->popup()->hide();
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    if (!open) open = buttons->button(QDialogButtonBox::Save);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return open->isEnabled(); }, std::chrono::seconds(2)));
    QTest::mouseClick(open, Qt::LeftButton);
}

void pressCancel(QFileDialog* dialog) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
}

// What the window manager sends when its close button is pressed.
void closeFromWindowManager(QWidget* dialog) {
    QCloseEvent close;
    QCoreApplication::sendEvent(dialog->windowHandle(), &close);
}

struct Pick {
    testing_support::DriveState state;
    std::optional<std::optional<QString>> picked;
    Pick() {
        testing_support::drive(ImageService::instance().pickImage(ImageService::ImageSource::Gallery),
                               &picked, &state);
    }
    // A test that stopped half-way leaves no dialog and no pick behind for the next one.
    ~Pick() {
        if (state.done) return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) d->reject();
        pumpUntil([&] { return state.done; }, std::chrono::seconds(2));
    }
    // The pick's answer once it has finished; fails the test when it never does.
    std::optional<QString> result() {
        EXPECT_TRUE(pumpUntil([&] { return state.done; }, std::chrono::seconds(5)))
            << "the pick never finished";
        return picked ? *picked : std::nullopt;
    }
};

QString picture(const QTemporaryDir& dir, const QString& name) {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}
} // namespace

TEST(FileSelector, ThePictureChosenInTheDialogComesBack) {
    QTemporaryDir dir;
    const QString path = picture(dir, "garden.png");
    Pick pick;
    QFileDialog* dialog = visibleTopLevel<QFileDialog>("openFileDialog");
    ASSERT_NE(dialog, nullptr);
    choose(dialog, path);
    EXPECT_EQ(pick.result(), path);
    EXPECT_TRUE(pumpUntil([] { return !findShown<QFileDialog>("openFileDialog"); }, std::chrono::seconds(2)));
}

TEST(FileSelector, CancelOrTheWindowManagerClosingTheDialogPicksNothing) {
    const struct {
        const char* how;
        void (*close)(QFileDialog*);
    } cases[] = {
        {"Cancel", [](QFileDialog* d) { pressCancel(d); }},
        {"window manager", [](QFileDialog* d) { closeFromWindowManager(d); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Pick pick;
        QFileDialog* dialog = visibleTopLevel<QFileDialog>("openFileDialog");
        ASSERT_NE(dialog, nullptr);
        c.close(dialog);
        EXPECT_EQ(pick.result(), std::nullopt);
    }
}

TEST(FileSelector, AFileThatCannotBeAddedKeepsTheDialogOpenAndSaysWhy) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        QString says;
        bool needsUnprivileged;
    } cases[] = {
        {"notes.png",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("just some text");
         },
         "\"notes.png\" is not a picture that can be shown.", false},
        // A real picture header at the front of 200 MB (sparse: no disk is used).
        {"huge.png",
         [&dir](const QString& p) {
             QFile::copy(picture(dir, "seed.png"), p);
             QFile f(p);
             f.open(QIODevice::ReadWrite);
             f.resize(200LL * 1024 * 1024);
         },
         "\"huge.png\" is too large to add (200 MB; pictures up to 100 MB can be added).", false},
        {"secret.png",
         [&dir](const QString& p) {
             QFile::copy(picture(dir, "seed2.png"), p);
             QFile::setPermissions(p, QFileDevice::WriteOwner);
         },
         "Cannot open \"secret.png\": Permission denied.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsUnprivileged && geteuid() == 0) continue; // root reads every file
        const QString path = dir.filePath(c.name);
        c.make(path);
        Pick pick;
        QFileDialog* dialog = visibleTopLevel<QFileDialog>("openFileDialog");
        ASSERT_NE(dialog, nullptr);
        choose(dialog, path);
        QMessageBox* box = visibleTopLevel<QMessageBox>("pictureProblem");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), c.says);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(pick.state.done);
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        // The person may pick again, or give up.
        pressCancel(dialog);
        EXPECT_EQ(pick.result(), std::nullopt);
    }
}

TEST(FileSelector, SaveAnswersThePathTypedInTheDialog) {
    QTemporaryDir dir;
    auto selector = makeFileSelector();
    testing_support::DriveState state;
    std::optional<std::optional<QString>> chosen;
    testing_support::drive(selector->saveFile(QStringLiteral("Save"), QStringLiteral("note.md")), &chosen,
                           &state);
    QFileDialog* dialog = visibleTopLevel<QFileDialog>("saveFileDialog");
    ASSERT_NE(dialog, nullptr);
    choose(dialog, dir.filePath("copy.md"));
    ASSERT_TRUE(pumpUntil([&] { return state.done; }, std::chrono::seconds(5)));
    EXPECT_EQ(*chosen, dir.filePath("copy.md"));
}
