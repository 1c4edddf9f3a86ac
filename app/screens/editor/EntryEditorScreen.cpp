/*
 * Builds the note editor's screen around an EntryEditorController. A top bar holds close, a
 * location spinner and Done, followed by the image strip, the text field, a formatting bar that
 * can be hidden, and a toolbar with actions and the place. The controller's changed signal
 * triggers _refresh, which reads all visible state from the controller again. A theme change
 * triggers _restyle, which ends in a refresh. The screen fills the controller's hooks for the
 * field, closing, the sheets and progress. Opening by id first shows a spinner, then either
 * rebuilds the whole screen around the loaded note or shows an error and pops.
 */
#include "EntryEditorScreen.h"

#include "EditorImageStrip.h"
#include "EditorTextField.h"
#include "SkillPickerSheet.h"
#include "platform/Async.h"
#include "ui/Dialogs.h"
#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/Icons.h"
#include "ui/MessageBars.h"
#include "ui/Spinner.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"
#include "widgets/ImageSourceSheet.h"
#include "widgets/SkillConfigSheet.h"
#include "widgets/SkillResultSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("EntryEditor");
// The editor column never grows wider than this many pixels.
constexpr int kColumnWidth = 840;
constexpr int kFormatBarHeight = 44;
// The pixel size of the bold Done label.
constexpr int kDoneLabelPixels = 16;

QString css(const QColor& c) {
    // HexArgb keeps the alpha channel in the colour text that the style sheets receive.
    return c.name(QColor::HexArgb);
}

// "Done" in bold primary, or a spinner in its place while saving.
class DoneButton : public KitButton {
public:
    // The spinner sits centred in the fixed 72-pixel width: (72 − 20) / 2 = 26 pixels from the
    // left.
    explicit DoneButton(QWidget* parent)
        : KitButton(QStringLiteral("editorDone"), QStringLiteral("Done"), parent)
        , _spinner(new Spinner(20, 2, this)) {
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(72, Theme::buttonHeight);
        _spinner->move((width() - 20) / 2, (height() - 20) / 2);
        _spinner->hide();
    }
    void setSaving(bool saving) {
        // Disabling the button stops clicks while a save runs, and update() repaints it so the
        // label gives way to the spinner.
        setEnabled(!saving);
        _spinner->setVisible(saving);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The hover and press layer is a pill shape, with a corner radius of half the height.
        if (const double layer = stateOpacity(); layer > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::withAlpha(c.primary, layer));
            p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        }
        // While the spinner is visible only the layer is drawn, not the label.
        if (_spinner->isVisible()) return;
        QFont f = Theme::instance().font(TextStyle::labelLarge);
        f.setPixelSize(kDoneLabelPixels);
        f.setBold(true);
        p.setFont(f);
        p.setPen(c.primary);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Done"));
    }

private:
    Spinner* _spinner;
};

// One button of the formatting bar: a bold label or an icon. It never takes the focus, so the text
// field keeps its caret and selection while the person formats.
class FmtButton : public KitButton {
public:
    FmtButton(const EntryEditorController::FormatButton& spec, QWidget* parent)
        : KitButton(spec.objectName, spec.tooltip, parent)
        , _spec(spec) {
        setFocusPolicy(Qt::NoFocus);
        setToolTip(spec.tooltip);
        // The height of 36 matches the format bar: 44 pixels minus the row's top and bottom
        // margins of 4 each.
        setFixedSize(40, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Theme& theme = Theme::instance();
        const ColorScheme& c = theme.colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (const double layer = stateOpacity(); layer > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::withAlpha(c.onSurface, layer));
            p.drawRoundedRect(rect(), 6, 6);
        }
        const QColor ink = Theme::withAlpha(c.onSurface, 0.75);
        if (_spec.label.isEmpty()) {
            // An 18-pixel icon centred in the 40×36 button starts at (11, 9).
            const QRectF icon(QPointF(width() / 2.0 - 9, height() / 2.0 - 9), QSizeF(18, 18));
            Icons::draw(p, icon, _spec.icon, ink);
            return;
        }
        QFont f = theme.font(TextStyle::labelLarge);
        f.setPixelSize(13);
        f.setBold(true);
        f.setItalic(_spec.italic);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(rect(), Qt::AlignCenter, _spec.label);
    }

private:
    EntryEditorController::FormatButton _spec;
};

IconButton* toolButton(const QString& name, const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* b = new IconButton(name, icon, tooltip, parent);
    // Reachable with Tab, but a click leaves the focus (and the caret) in the text field.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}
} // namespace

EntryEditorScreen::EntryEditorScreen(std::optional<Entry> entry, QStringList initialImageFiles,
                                     std::optional<QString> initialText,
                                     EntryEditorController::Services services, QWidget* parent)
    : Screen(parent)
    , _services(std::move(services)) {
    setObjectName(QStringLiteral("entryEditorScreen"));
    _build(std::move(entry), std::move(initialImageFiles), std::move(initialText));
}

EntryEditorScreen::EntryEditorScreen(QString entryId, EntryEditorController::Services services,
                                     QWidget* parent)
    : Screen(parent)
    , _services(std::move(services)) {
    setObjectName(QStringLiteral("entryEditorScreen"));
    auto* layout = new QVBoxLayout(this);
    auto* spinner = new Spinner(24, 2, this);
    spinner->setObjectName(QStringLiteral("editorLoading"));
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    _restyle();
    detach(_load(std::move(entryId)), kTag);
}

EntryEditorScreen::~EntryEditorScreen() = default;

QCoro::Task<void> EntryEditorScreen::_load(QString entryId) {
    QPointer<EntryEditorScreen> self(this);
    auto read = _services.storedEntry;
    std::optional<Entry> entry;
    // This message is used when the read returns no note without throwing; an exception replaces
    // it with its own description.
    QString failure = QStringLiteral("the note no longer exists");
    try {
        entry = co_await read(entryId);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self) co_return;
    if (!entry) {
        MessageBar bar;
        bar.text = QStringLiteral("Error loading entry: ") + failure;
        _showMessage(bar);
        // The screen pops only if it is still the top, so a screen pushed over it is left alone.
        if (Navigator::instance().top() == this) Navigator::instance().pop();
        co_return;
    }
    // The spinner and its layout go first, because the widget can hold only one layout and _build
    // installs a new one on it.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    delete layout();
    _build(std::move(entry), {}, std::nullopt);
}

void EntryEditorScreen::_build(std::optional<Entry> entry, QStringList initialImageFiles,
                               std::optional<QString> initialText) {
    // The controller is a child of the screen and is destroyed with it; its coroutines watch for
    // that through their QPointers.
    _controller = new EntryEditorController(std::move(entry), std::move(initialImageFiles),
                                            std::move(initialText), _services, this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _column = new QWidget(this);
    _column->setObjectName(QStringLiteral("editorColumn"));
    _column->setMaximumWidth(kColumnWidth);
    outer->addWidget(_column);
    _layout = new QVBoxLayout(_column);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);

    _buildBar();
    _strip = new EditorImageStrip(_column);
    _layout->addWidget(_strip);
    _field = new EditorTextField(_controller->initialFieldText(), _column);
    _layout->addWidget(_field, 1);
    _buildFormatBar();
    _buildToolbar();

    // The field is handed over before start(), since the edits act on it.
    _controller->field = _field;
    // Closing after a successful save pops the screen the same way the close button does.
    _controller->close = [this] {
        if (Navigator::instance().top() == this) Navigator::instance().pop();
    };
    _wireSheets();
    connect(_controller, &EntryEditorController::changed, this, &EntryEditorScreen::_refresh);
    connect(_controller, &EntryEditorController::message, this, &EntryEditorScreen::_showMessage);
    connect(_strip, &EditorImageStrip::removeRequested, _controller, &EntryEditorController::removeImage);
    connect(&Theme::instance(), &Theme::changed, this, &EntryEditorScreen::_restyle);
    // The order is restyle, then refresh, then start, because start emits changed right away to
    // show the location spinner.
    _restyle();
    _refresh();
    _controller->start();
}

void EntryEditorScreen::_buildBar() {
    auto* bar = new QWidget(_column);
    bar->setObjectName(QStringLiteral("editorBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(Theme::gap, Theme::gap, Theme::margin, Theme::gap);
    _closeButton =
        toolButton(QStringLiteral("editorClose"), QStringLiteral("close"), QStringLiteral("Close"), bar);
    connect(_closeButton, &QAbstractButton::clicked, this, [this] {
        if (Navigator::instance().top() == this) Navigator::instance().pop();
    });
    row->addWidget(_closeButton);
    row->addStretch(1);
    _locatingSpinner = new Spinner(16, 2, bar);
    _locatingSpinner->setObjectName(QStringLiteral("editorLocating"));
    row->addWidget(_locatingSpinner);
    auto* done = new DoneButton(bar);
    _doneButton = done;
    // The save runs detached; the controller ignores this click while a save is in progress.
    connect(done, &QAbstractButton::clicked, this, [this] { detach(_controller->done(), kTag); });
    row->addWidget(done);
    _layout->addWidget(bar);
}

void EntryEditorScreen::_buildFormatBar() {
    _formatBar = new QScrollArea(_column);
    _formatBar->setObjectName(QStringLiteral("formatBar"));
    _formatBar->setFixedHeight(kFormatBarHeight);
    _formatBar->setFrameShape(QFrame::NoFrame);
    _formatBar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _formatBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _formatBar->setFocusPolicy(Qt::NoFocus);
    auto* row = new QWidget(_formatBar);
    row->setObjectName(QStringLiteral("formatBarRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(Theme::gap, 4, Theme::gap, 4);
    layout->setSpacing(2);
    // One button per format, in the controller's order, each capturing its format by value.
    for (const auto& spec : EntryEditorController::formatButtons()) {
        auto* b = new FmtButton(spec, row);
        const auto format = spec.format;
        connect(b, &QAbstractButton::clicked, this, [this, format] { _controller->format(format); });
        layout->addWidget(b);
    }
    layout->addStretch(1);
    _formatBar->setWidget(row);
    // A resizable widget lets the row fill a wide bar, while a narrow bar scrolls horizontally.
    _formatBar->setWidgetResizable(true);
    _layout->addWidget(_formatBar);
}

void EntryEditorScreen::_buildToolbar() {
    _toolbar = new QWidget(_column);
    _toolbar->setObjectName(QStringLiteral("editorToolbar"));
    auto* row = new QHBoxLayout(_toolbar);
    row->setContentsMargins(Theme::gap, Theme::gap / 2, Theme::margin, Theme::gap);
    row->setSpacing(0);
    // The add-image button has no tooltip of its own; its accessible name says what it does.
    auto* addImage = toolButton(QStringLiteral("editorAddImage"), QStringLiteral("add_photo_alternate"),
                                QStringLiteral("Add image"), _toolbar);
    addImage->setToolTip(QString());
    connect(addImage, &QAbstractButton::clicked, this, [this] { detach(_chooseImageSource(), kTag); });
    auto* checkbox =
        toolButton(QStringLiteral("editorInsertCheckbox"), QStringLiteral("check_box_outline_blank"),
                   QStringLiteral("Insert checkbox"), _toolbar);
    connect(checkbox, &QAbstractButton::clicked, this, [this] { _controller->insertCheckbox(); });
    _formattingButton = toolButton(QStringLiteral("editorFormatting"), QStringLiteral("text_format"),
                                   QStringLiteral("Formatting"), _toolbar);
    connect(_formattingButton, &QAbstractButton::clicked, this, [this] { _controller->toggleFormatting(); });
    auto* skill = toolButton(QStringLiteral("editorRunSkill"), QStringLiteral("auto_awesome"),
                             QStringLiteral("Run a skill"), _toolbar);
    connect(skill, &QAbstractButton::clicked, this, [this] { detach(_controller->runSkill(), kTag); });
    _configureButton = toolButton(QStringLiteral("editorConfigureSkill"), QStringLiteral("tune"),
                                  QStringLiteral("Configure skill"), _toolbar);
    connect(_configureButton, &QAbstractButton::clicked, this,
            [this] { detach(_controller->configureSkill(), kTag); });
    // Left to right: add image, checkbox, formatting, run skill, configure skill.
    for (QWidget* w : {static_cast<QWidget*>(addImage), static_cast<QWidget*>(checkbox),
                       static_cast<QWidget*>(_formattingButton), static_cast<QWidget*>(skill),
                       static_cast<QWidget*>(_configureButton)})
        row->addWidget(w);
    row->addStretch(1);
    _placeLabel = new QLabel(_toolbar);
    _placeLabel->setObjectName(QStringLiteral("editorPlace"));
    _placeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _placeLabel->setMinimumWidth(0);
    // The Ignored policy keeps a long place name from widening the toolbar; _refresh elides the
    // text to the label's width instead.
    _placeLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_placeLabel, 1);
    _placeIcon = new IconLabel(QStringLiteral("location_on"), _toolbar);
    _placeIcon->setObjectName(QStringLiteral("editorPlaceIcon"));
    row->addWidget(_placeIcon);
    _layout->addWidget(_toolbar);
}

void EntryEditorScreen::_wireSheets() {
    // Each hook opens its sheet over this screen, so the controller never creates widgets.
    _controller->pickSkill = [this](QList<Skill> skills) { return pickSkill(this, std::move(skills)); };
    _controller->showProgress = [this](QString text) {
        // Any earlier dialog is finished first, so only one progress dialog is up at a time.
        if (_progress) _progress->finish();
        _progress = new ProgressDialog(this, text);
        _progress->setObjectName(QStringLiteral("skillProgress"));
        _progress->showModal();
    };
    _controller->closeProgress = [this] {
        if (_progress) _progress->finish();
        // The dialog was the active window; the editor's window takes the keyboard back.
        window()->activateWindow();
    };
    _controller->showResult = [this](SkillOutputType type, EntryEditorController::Apply apply, QString text,
                                     QString skillName,
                                     EntryEditorController::Insert insert) -> QCoro::Task<void> {
        // StillShown tells whether the screen survived the sheet before the field is used again.
        StillShown shown(this);
        co_await showSkillResultSheet(this, type, std::move(apply), std::move(text), std::move(skillName),
                                      std::move(insert));
        // The closed sheet took the focus with it; the text gets it back, as before the run.
        if (shown && _field) _field->setFocus(Qt::OtherFocusReason);
    };
    _controller->openSkillConfig = [this](Entry note) { return showSkillConfigSheet(this, std::move(note)); };
}

QCoro::Task<void> EntryEditorScreen::_chooseImageSource() {
    StillShown shown(this);
    const std::optional<ImageService::ImageSource> source = co_await chooseImageSource(this);
    // The screen or its controller may be gone, or the person may have cancelled, by the time the
    // source sheet closes.
    if (!shown || !source || !_controller) co_return;
    co_await _controller->addImage(*source);
}

void EntryEditorScreen::_showMessage(const MessageBar& bar) {
    if (MessageBars* bars = MessageBars::of(this)) bars->show(bar);
}

void EntryEditorScreen::showEvent(QShowEvent* event) {
    Screen::showEvent(event);
    // Acts only on the first show of a built editor; a screen still loading has no controller, so
    // the focus is set once the note is built.
    if (!_firstShow || !_controller) return;
    _firstShow = false;
    if (_controller->focusOnFirstFrame())
        QMetaObject::invokeMethod(
            _field, [field = _field] { field->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
}

void EntryEditorScreen::_refresh() {
    // While the note is still loading there is nothing to draw.
    if (!_controller) return;
    const EntryEditorController& c = *_controller;
    _locatingSpinner->setVisible(c._isLocating);
    // _doneButton is only ever a DoneButton, created in _buildBar.
    static_cast<DoneButton*>(_doneButton)->setSaving(c._isSaving);
    const QStringList images = c.imageStrip();
    _strip->setImages(images);
    _strip->setVisible(!images.isEmpty());
    _formatBar->setVisible(c._showFormatting);
    // The formatting icon turns primary while the bar is shown.
    _formattingButton->setIconColor(c._showFormatting ? Theme::instance().colors().primary : QColor());
    _configureButton->setVisible(c.isEditingSkill());
    const std::optional<QString> place = c.placeText();
    _placeLabel->setVisible(place.has_value());
    _placeIcon->setVisible(place.has_value());
    if (place)
        _placeLabel->setText(
            _placeLabel->fontMetrics().elidedText(*place, Qt::ElideRight, _placeLabel->width()));
    _placeLabel->setToolTip(place.value_or(QString()));
}

void EntryEditorScreen::_restyle() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    // The background is set even while loading; everything else needs the built widgets.
    setStyleSheet(QStringLiteral("#entryEditorScreen { background: %1; }").arg(css(c.background)));
    if (!_controller) return;
    _closeButton->setIconColor(Theme::withAlpha(c.onSurface, 0.7));
    _formatBar->setStyleSheet(QStringLiteral("#formatBar, #formatBarRow { background: transparent; }"));
    _strip->setStyleSheet(QStringLiteral("#imageStrip, #imageStripRow { background: transparent; }"));
    QFont small = theme.font(TextStyle::labelSmall);
    small.setPixelSize(11);
    _placeLabel->setFont(small);
    const QString faint =
        QStringLiteral("color: %1; background: transparent;").arg(css(Theme::withAlpha(c.onSurface, 0.3)));
    _placeLabel->setStyleSheet(faint);
    _placeIcon->setFont(theme.iconFont(14));
    _placeIcon->setStyleSheet(faint);
    // The field is restyled, then the screen refreshes so colours taken from the theme, such as
    // the formatting icon, follow the new theme.
    _field->restyle();
    _refresh();
}

Screen* EntryEditorScreen::fromArguments(const QVariantMap& arguments) {
    std::optional<QString> text;
    // Only a key that is present sets the text, so an absent initialText and an empty one stay
    // distinct.
    if (arguments.contains(QStringLiteral("initialText")))
        text = arguments.value(QStringLiteral("initialText")).toString();
    const QStringList images = arguments.value(QStringLiteral("initialImageFiles")).toStringList();
    const QVariant entry = arguments.value(QStringLiteral("entry"));
    // An entry takes precedence over an id, and an id over a new note; initial text and images are
    // used only for a new note.
    if (entry.canConvert<Entry>()) return new EntryEditorScreen(entry.value<Entry>(), {}, std::nullopt);
    const QString id = arguments.value(QStringLiteral("entryId")).toString();
    if (!id.isEmpty()) return new EntryEditorScreen(id);
    return new EntryEditorScreen(std::nullopt, images, text);
}

void EntryEditorScreen::registerRoute(Navigator& navigator) {
    // The "editor" route builds its screen from the navigation arguments through fromArguments.
    navigator.registerRoute(QStringLiteral("editor"), &EntryEditorScreen::fromArguments);
}
