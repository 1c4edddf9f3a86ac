// The note editor: empty, an edit of a photo note with the formatting bar shown, the picture source
// sheet and the skill picker over it; and the capture bar under a screen.
#include "ScreenshotRegistry.h"

#include "BenchAwait.h"

#include "ScreenStack.h"
#include "platform/Async.h"
#include "screens/editor/EditorTextField.h"
#include "screens/editor/EntryEditorScreen.h"
#include "screens/home/CaptureBar.h"
#include "services/ai/SkillsService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Sheet.h"
#include "widgets/ImageSourceSheet.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

QString photo(const QString& name, QColor from, QColor to) {
    auto& store = MarkdownStorageService::instance();
    awaitTask(store.initialize());
    QDir().mkpath(store.imagesDir());
    QImage image(900, 600, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 900, 600);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    p.end();
    const QString path = store.imagesDir() + u'/' + name;
    image.save(path);
    return path;
}

// The window's root as the app builds it, with `screen` pushed over an empty bottom screen.
QWidget* rootWith(Screen* screen) {
    Navigator::instance().reset();
    auto* root = new QWidget();
    auto* stack = hostScreenStack(root);
    Navigator::instance().setRoot(new Screen(stack));
    new MessageBars(root);
    detach(Navigator::instance().push(screen), QStringLiteral("screenshots"));
    return root;
}

EntryEditorScreen* photoNoteEditor() {
    const Entry note(
        QStringLiteral("# Weekend by the lake\n\nThe water was **cold** but clear.\n\n- [ ] print the "
                       "photos\n- [x] send them to Sam\n"),
        {.images = QList<ImageData>{ImageData::fromPath(photo("lake.png", "#3F51B5", "#80DEEA")),
                                    ImageData::fromPath(photo("hills.png", "#F9A825", "#8D6E63"))}});
    auto* screen = new EntryEditorScreen(note, {}, std::nullopt);
    screen->controller()->toggleFormatting();
    return screen;
}

const ScreenshotRegistry::Registration empty(QStringLiteral("editor-empty"), [] {
    return rootWith(new EntryEditorScreen(std::nullopt, {}, std::nullopt));
});

// Every picture of the strip decoded.
bool picturesShown(QWidget* root) {
    const QList<QWidget*> tiles =
        root->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^imageTile\\d+$")));
    return !tiles.isEmpty() && std::all_of(tiles.begin(), tiles.end(),
                                           [](QWidget* t) { return t->property("decoded").toBool(); });
}

const ScreenshotRegistry::Registration pictures(
    QStringLiteral("editor-pictures"), [] { return rootWith(photoNoteEditor()); }, picturesShown);

const ScreenshotRegistry::Registration imageSource(
    QStringLiteral("editor-image-source"),
    [] {
        auto* screen = photoNoteEditor();
        QWidget* root = rootWith(screen);
        QMetaObject::invokeMethod(
            screen, [screen] { detach(chooseImageSource(screen), QStringLiteral("screenshots")); },
            Qt::QueuedConnection);
        return root;
    },
    [](QWidget* root) { return Sheet::top(root) != nullptr; });

const ScreenshotRegistry::Registration skillPicker(
    QStringLiteral("editor-skill-picker"),
    [] {
        awaitTask(SkillsService::instance().seedBuiltInSkills());
        auto* screen =
            new EntryEditorScreen(std::nullopt, {}, QStringLiteral("Notes from the planning call"));
        QWidget* root = rootWith(screen);
        QMetaObject::invokeMethod(
            screen, [screen] { detach(screen->controller()->runSkill(), QStringLiteral("screenshots")); },
            Qt::QueuedConnection);
        return root;
    },
    [](QWidget* root) { return Sheet::top(root) != nullptr; });

const ScreenshotRegistry::Registration captureBar(QStringLiteral("capture-bar"), [] {
    Navigator::instance().reset();
    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("captureRoot"));
    auto* stack = new QWidget(root);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(stack, 1);
    Navigator::instance().setHost(stack);
    Navigator::instance().setRoot(new Screen(stack));
    layout->addWidget(new CaptureBar(root));
    return root;
});

} // namespace
