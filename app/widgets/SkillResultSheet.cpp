/*
 * Builds the result sheet from its controller and redraws it when the controller signals. The body
 * is a stack holding a Markdown preview and a plain-text editor; the bottom is a stack holding the
 * action buttons and a spinner. _sync chooses the page of each stack from the editing and applying
 * flags. Editor text flows to the controller through setText, which emits textChanged; the preview
 * re-renders only when it is stale and in view. The destructor disposes the controller, so an
 * action still running leaves the closed sheet alone.
 */
#include "SkillResultSheet.h"

#include "SkillActionButton.h"
#include "platform/Async.h"
#include "ui/IconButton.h"
#include "ui/Icons.h"
#include "ui/MarkdownView.h"
#include "ui/MessageBars.h"
#include "ui/Sheet.h"
#include "ui/Spinner.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The sparkle in front of the title.
class IconMark : public QWidget {
public:
    IconMark(QString icon, int size, QWidget* parent)
        : QWidget(parent)
        , _icon(std::move(icon)) {
        setFixedSize(size, size);
        // Repainting on a theme change redraws the icon in the new primary colour, which
        // paintEvent reads each time.
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        Icons::draw(p, rect(), _icon, Theme::instance().colors().primary);
    }

private:
    QString _icon;
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent) {
        setFixedHeight(1);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A 1 px line in outlineVariant, read at paint time so it follows the theme.
        QPainter(this).fillRect(rect(), Theme::instance().colors().outlineVariant);
    }
};

} // namespace

SkillResultSheet::SkillResultSheet(SkillResultSheetController* controller, QWidget* parent)
    : QWidget(parent)
    , _controller(controller) {
    setObjectName(QStringLiteral("skillResultSheet"));
    // The controller becomes a child of the sheet and is deleted with it, after the destructor
    // disposes it.
    controller->setParent(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Theme::margin, Theme::gap, Theme::margin, Theme::margin);
    layout->setSpacing(Theme::gap);

    _buildHeader(layout);
    layout->addWidget(new Divider(this));
    _buildBody(layout);
    layout->addWidget(new Divider(this));
    _buildButtons(layout);

    connect(_toggle, &QAbstractButton::clicked, controller, &SkillResultSheetController::toggleEditing);
    // Every edit is pushed to the controller. setText returns early on equal text, so unchanged
    // text emits nothing.
    connect(_editor, &QPlainTextEdit::textChanged, controller,
            [this] { _controller->setText(_editor->toPlainText()); });
    connect(controller, &SkillResultSheetController::changed, this, &SkillResultSheet::_sync);
    // The preview is marked stale on every change but rebuilt only while it is showing. In edit
    // mode the rebuild waits until _sync switches back to the preview.
    connect(controller, &SkillResultSheetController::textChanged, this, [this] {
        _previewStale = true;
        if (!_controller->editing()) _renderPreview();
    });
    connect(controller, &SkillResultSheetController::message, this, &SkillResultSheet::_showMessage);
    connect(controller, &SkillResultSheetController::closeRequested, this, [this] { Sheet::close(this); });
    // The guard is captured by value, and the controller asks it after awaits whether the sheet
    // still exists.
    controller->setStillShown([shown = StillShown(this)] { return bool(shown); });
    // _previewStale starts true, so this first call renders the initial text into the preview.
    _sync();
}

void SkillResultSheet::_buildHeader(QVBoxLayout* layout) {
    auto* header = new QHBoxLayout;
    header->setSpacing(Theme::gap);
    header->addWidget(new IconMark(QStringLiteral("auto_awesome"), Theme::iconSize, this));
    auto* title = new QLabel(_controller->title(), this);
    title->setObjectName(QStringLiteral("resultTitle"));
    QFont bold = Theme::instance().font(TextStyle::titleMedium);
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    _toggle = new IconButton(QStringLiteral("resultModeToggle"), QStringLiteral("edit"),
                             QStringLiteral("Edit"), this);
    header->addWidget(_toggle);
    layout->addLayout(header);
}

void SkillResultSheet::_buildBody(QVBoxLayout* layout) {
    _body = new QStackedWidget(this);
    _preview = new MarkdownView(_body);
    _preview->setObjectName(QStringLiteral("resultPreview"));
    _preview->setFrameShape(QFrame::NoFrame);
    // The model's text may carry links and pictures: none is followed or loaded from the preview.
    _preview->setLinkHandler([](const QUrl&) {});
    _editor = new QPlainTextEdit(_body);
    _editor->setObjectName(QStringLiteral("resultEditor"));
    _editor->setFrameShape(QFrame::NoFrame);
    _editor->setPlaceholderText(QStringLiteral("Edit result…"));
    // Only the editor is filled here; the preview is filled by the first _sync.
    _editor->setPlainText(_controller->text());
    _editor->setFont(Theme::instance().font(TextStyle::bodyLarge));
    _body->addWidget(_preview);
    _body->addWidget(_editor);
    layout->addWidget(_body, 1);
}

void SkillResultSheet::_buildButtons(QVBoxLayout* layout) {
    SkillResultSheetController* controller = _controller;
    _row = new QStackedWidget(this);
    auto* buttons = new QWidget(_row);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(Theme::gap);
    // One button per controller entry, each with stretch 1, so all share the row's width equally.
    // The action is copied into the lambda.
    for (const auto& b : controller->buttons()) {
        auto* button = new SkillActionButton(b.objectName, b.label, b.icon, b.primary, buttons);
        const auto action = b.action;
        connect(button, &QAbstractButton::clicked, controller,
                [controller, action] { controller->press(action); });
        buttonLayout->addWidget(button, 1);
    }
    auto* busy = new QWidget(_row);
    busy->setObjectName(QStringLiteral("resultBusy"));
    auto* busyLayout = new QHBoxLayout(busy);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->addWidget(new Spinner(24, 3, busy), 0, Qt::AlignCenter);
    _row->addWidget(buttons);
    _row->addWidget(busy);
    // Fixed to the button row's height, so the sheet does not resize when the smaller spinner page
    // shows.
    _row->setFixedHeight(buttons->sizeHint().height());
    layout->addWidget(_row);
}

SkillResultSheet::~SkillResultSheet() {
    _controller->dispose();
}

void SkillResultSheet::_sync() {
    const bool editing = _controller->editing();
    _toggle->setIconName(editing ? QStringLiteral("visibility") : QStringLiteral("edit"));
    _toggle->setTooltipText(editing ? QStringLiteral("Preview") : QStringLiteral("Edit"));
    QWidget* page = editing ? static_cast<QWidget*>(_editor) : _preview;
    // Focus moves only on an actual page switch, so later changed signals in edit mode do not pull
    // focus back to the editor.
    if (_body->currentWidget() != page) {
        _body->setCurrentWidget(page);
        // Typing goes on where the person left the text.
        if (editing) _editor->setFocus(Qt::OtherFocusReason);
    }
    if (!editing) _renderPreview();
    // Page 1 is the spinner page, added second, and it covers every button while an action runs.
    _row->setCurrentIndex(_controller->applying() ? 1 : 0);
}

void SkillResultSheet::_renderPreview() {
    // Only a stale preview is rebuilt, so switching modes back and forth without edits does not
    // parse the Markdown again.
    if (!_previewStale) return;
    _previewStale = false;
    _preview->setMarkdownText(_controller->text());
}

void SkillResultSheet::_showMessage(const MessageBar& bar) {
    if (MessageBars* bars = MessageBars::of(this)) bars->show(bar);
}

// The controller and the content are created without parents; the sheet takes the controller, and
// the host returned by Sheet::open shows the content. The result is ignored because every action
// does its own work.
QCoro::Task<void> showSkillResultSheet(QWidget* context, SkillOutputType outputType, SkillApply onApply,
                                       QString resultText, QString skillName, SkillInsert onInsertAtCursor) {
    auto* controller = new SkillResultSheetController(outputType, std::move(onApply), std::move(resultText),
                                                      std::move(skillName), std::move(onInsertAtCursor));
    auto* content = new SkillResultSheet(controller);
    SheetOptions options{.heightFraction = 0.75,
                         .minFraction = 0.4,
                         .maxFraction = 0.95,
                         .objectName = QStringLiteral("skillResultSheetHost")};
    co_await Sheet::open(context, content, options);
}
