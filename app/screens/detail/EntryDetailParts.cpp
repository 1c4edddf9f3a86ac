#include "EntryDetailParts.h"

#include "NoteBody.h"
#include "models/Entry.h"
#include "ui/Accessibility.h"
#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTextLayout>

namespace {
constexpr int kTickSize = 22;
constexpr int kSliderHeight = 28;
constexpr int kItemPadding = 8;

QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}
} // namespace

QString formatDuration(qint64 milliseconds) {
    const qint64 seconds = qMax<qint64>(0, milliseconds / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

ChecklistItemRow::ChecklistItemRow(int index, const QString& line, QWidget* parent)
    : KitButton(QStringLiteral("checklistItem%1").arg(index),
                NoteBody::itemText(line).isEmpty() ? QStringLiteral("Checklist item")
                                                   : NoteBody::itemText(line),
                parent)
    , _ticked(NoteBody::isTicked(line))
    , _text(NoteBody::itemText(line)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setCheckable(false);
    // A click ticks the line in the note: to a screen reader the row is a check box.
    Accessibility::setTraits(this, {QAccessible::CheckBox, [this] { click(); },
                                    [this](QAccessible::State& s) {
                                        s.checkable = true;
                                        s.checked = _ticked;
                                    }});
}

int ChecklistItemRow::heightForWidth(int width) const {
    const QFontMetrics fm(Theme::instance().font(TextStyle::bodyLarge));
    const int textWidth = qMax(1, width - kTickSize - 3 * kItemPadding);
    const QRect r = fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, _text);
    return qMax(kTickSize, r.height()) + 2 * kItemPadding;
}

QSize ChecklistItemRow::sizeHint() const {
    return {320, heightForWidth(320)};
}

void ChecklistItemRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    if (const double o = stateOpacity(); o > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(c.onSurface, o));
        p.drawRoundedRect(rect(), Theme::menuRadius, Theme::menuRadius);
    }
    const QRectF tick(kItemPadding, kItemPadding, kTickSize, kTickSize);
    Icons::draw(p, tick, _ticked ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"),
                _ticked ? c.primary : c.onSurfaceVariant);
    QFont font = theme.font(TextStyle::bodyLarge);
    font.setStrikeOut(_ticked);
    p.setFont(font);
    p.setPen(_ticked ? c.onSurfaceVariant : c.onSurface);
    const QRect text(kTickSize + 2 * kItemPadding, kItemPadding, width() - kTickSize - 3 * kItemPadding,
                     height() - 2 * kItemPadding);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, _text);
}

ChecklistProgress::ChecklistProgress(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("checklistProgress"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Accessibility::setTraits(this, {QAccessible::ProgressBar});
    setAccessibleName(text());
}

void ChecklistProgress::setCounts(int checked, int total) {
    _checked = checked;
    _total = total;
    setAccessibleName(text());
    update();
}

QString ChecklistProgress::text() const {
    return QStringLiteral("%1 / %2").arg(_checked).arg(_total);
}

QSize ChecklistProgress::sizeHint() const {
    return {200, Theme::lineHeight(TextStyle::labelLarge) + Theme::gap + 3};
}

void ChecklistProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = Theme::instance().colors();
    p.setFont(Theme::instance().font(TextStyle::labelLarge));
    p.setPen(c.onSurfaceVariant);
    const int line = Theme::lineHeight(TextStyle::labelLarge);
    p.drawText(QRect(0, 0, width(), line), Qt::AlignLeft | Qt::AlignVCenter, text());
    const double value = _total > 0 ? double(_checked) / _total : 0;
    ProgressBar::paint(p, QRectF(0, line + Theme::gap / 2.0, width(), 3), value, c.primary,
                       c.surfaceContainerHighest);
}

AudioPlayerSection::AudioPlayerSection(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("audioPlayer"));
    // The slider on the line of the play button's middle, the times under it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(Theme::gap);
    column->addLayout(row);
    _play = new IconButton(QStringLiteral("audioPlayButton"), QStringLiteral("play_circle_filled"),
                           QStringLiteral("Play"), this);
    _play->setButtonSize(56, 48);
    row->addWidget(_play, 0, Qt::AlignVCenter);
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("audioSlider"));
    _slider->setAccessibleName(QStringLiteral("Playback position"));
    _slider->setRange(0, 1);
    // Tall enough for the whole thumb, which stands out of the thin groove above and below.
    _slider->setFixedHeight(kSliderHeight);
    row->addWidget(_slider, 1, Qt::AlignVCenter);
    auto* times = new QHBoxLayout();
    times->setContentsMargins(_play->sizeHint().width() + row->spacing(), 0, 0, 0);
    _position = new QLabel(formatDuration(0), this);
    _position->setObjectName(QStringLiteral("audioPosition"));
    _duration = new QLabel(formatDuration(0), this);
    _duration->setObjectName(QStringLiteral("audioDuration"));
    times->addWidget(_position);
    times->addStretch(1);
    times->addWidget(_duration);
    column->addLayout(times);
    const ColorScheme& c = Theme::instance().colors();
    for (QLabel* l : {_position, _duration}) {
        l->setFont(Theme::instance().font(TextStyle::labelMedium));
        l->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurfaceVariant)));
    }
    _play->setIconColor(c.primary);
    connect(_play, &QAbstractButton::clicked, this, &AudioPlayerSection::playPauseClicked);
    // Only a move the user makes seeks; the position the player reports does not.
    connect(_slider, &QSlider::sliderMoved, this, [this](int value) { emit seekRequested(value); });
}

void AudioPlayerSection::setState(bool playing, qint64 positionMs, qint64 durationMs) {
    _play->setIconName(playing ? QStringLiteral("pause_circle_filled")
                               : QStringLiteral("play_circle_filled"));
    _play->setTooltipText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    const int maximum = int(qMax<qint64>(1, durationMs));
    _slider->setMaximum(maximum);
    if (!_slider->isSliderDown()) {
        // A position past a length the player never reported sits at the end, without seeking.
        const QSignalBlocker quiet(_slider);
        _slider->setValue(int(qMin<qint64>(positionMs, maximum)));
    }
    _position->setText(formatDuration(positionMs));
    _duration->setText(formatDuration(durationMs));
}

void AudioPlayerSection::setPlayable(bool playable) {
    _play->setEnabled(playable);
    _slider->setEnabled(playable);
}

DebugSection::DebugSection(QWidget* parent)
    : QWidget(parent)
    , _layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("debugSection"));
    _layout->setContentsMargins(0, 0, 0, 0);
}

QStringList DebugSection::lines() const {
    return _lines;
}

void DebugSection::setEntry(const Entry& e, bool reprocessing) {
    QStringList lines{QStringLiteral("ID: ") + e.id(),
                      QStringLiteral("File: ") + e.filename().value_or(QStringLiteral("unknown")),
                      QStringLiteral("Tags: ") + e.tags().join(QStringLiteral(", ")),
                      QStringLiteral("Categories: ") + e.categories().join(QStringLiteral(", "))};
    if (e.hasTranscription())
        lines << QStringLiteral("Transcription: %1 chars").arg(e.transcription()->size());
    if (e.hasImageText()) lines << QStringLiteral("OCR: %1 chars").arg(e.imageText()->size());
    if (e.hasImageLabels())
        lines << QStringLiteral("Image Labels: ") + e.imageLabels().join(QStringLiteral(", "));
    if (e.hasImageDescription()) lines << QStringLiteral("Image Description: ") + *e.imageDescription();
    if (lines == _lines && reprocessing == _reprocessing && !_layout->isEmpty()) return;
    _lines = lines;
    _reprocessing = reprocessing;
    _rebuild();
}

void DebugSection::_rebuild() {
    while (QLayoutItem* item = _layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    if (!_expanded) {
        auto* show = new QPushButton(QStringLiteral("Show Debug Info"), this);
        show->setObjectName(QStringLiteral("showDebugButton"));
        show->setFont(theme.font(TextStyle::labelSmall));
        show->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(css(c.onSurfaceVariant)));
        connect(show, &QPushButton::clicked, this, [this] {
            _expanded = true;
            QMetaObject::invokeMethod(this, &DebugSection::_rebuild, Qt::QueuedConnection);
        });
        _layout->addWidget(show, 0, Qt::AlignHCenter);
        return;
    }
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("debugBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#debugBox { background: %1; border-radius: %2px; }")
                           .arg(css(c.surfaceContainerHigh))
                           .arg(Theme::menuRadius));
    auto* column = new QVBoxLayout(box);
    auto* head = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("DEBUG INFO"), box);
    title->setFont(theme.font(TextStyle::labelMedium));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurfaceVariant)));
    head->addWidget(title);
    head->addStretch(1);
    auto* close = new IconButton(QStringLiteral("hideDebugButton"), QStringLiteral("close"),
                                 QStringLiteral("Hide debug info"), box);
    close->setButtonSize(28, 18);
    connect(close, &QAbstractButton::clicked, this, [this] {
        _expanded = false;
        QMetaObject::invokeMethod(this, &DebugSection::_rebuild, Qt::QueuedConnection);
    });
    head->addWidget(close);
    column->addLayout(head);
    auto* lines = new QLabel(_lines.join(QLatin1Char('\n')), box);
    lines->setObjectName(QStringLiteral("debugLines"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    lines->setFont(mono);
    lines->setWordWrap(true);
    lines->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurface)));
    column->addWidget(lines);
    // Full width and outlined; the refresh icon gives way to a small spinner while it works.
    const QString label =
        _reprocessing ? QStringLiteral("Re-processing...") : QStringLiteral("Re-process Entry");
    auto* reprocess = new QPushButton(box);
    reprocess->setObjectName(QStringLiteral("reprocessButton"));
    reprocess->setAccessibleName(label);
    reprocess->setEnabled(!_reprocessing);
    reprocess->setMinimumHeight(40);
    reprocess->setStyleSheet(
        QStringLiteral("QPushButton#reprocessButton { border: 1px solid %1; border-radius: 20px; }")
            .arg(css(c.outline)));
    auto* inside = new QHBoxLayout(reprocess);
    inside->setContentsMargins(Theme::margin, 0, Theme::margin, 0);
    inside->setSpacing(Theme::gap);
    inside->addStretch(1);
    const QColor content = _reprocessing ? Theme::withAlpha(c.onSurface, Theme::disabledOpacity) : c.primary;
    if (_reprocessing) {
        auto* spin = new Spinner(16, 2, reprocess);
        spin->setObjectName(QStringLiteral("reprocessSpinner"));
        inside->addWidget(spin, 0, Qt::AlignVCenter);
    } else {
        auto* icon = new IconLabel(QStringLiteral("refresh"), reprocess);
        icon->setObjectName(QStringLiteral("reprocessIcon"));
        icon->setFont(theme.iconFont(18));
        icon->setStyleSheet(QStringLiteral("color: %1;").arg(css(content)));
        inside->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* text = new QLabel(label, reprocess);
    text->setObjectName(QStringLiteral("reprocessLabel"));
    text->setFont(theme.font(TextStyle::labelLarge));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(css(content)));
    inside->addWidget(text, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    for (QWidget* w : reprocess->findChildren<QWidget*>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(reprocess, &QPushButton::clicked, this, &DebugSection::reprocessClicked);
    column->addWidget(reprocess);
    _layout->addWidget(box);
}

ExtractedTextBox::ExtractedTextBox(const QString& text, bool open, QWidget* parent)
    : KitButton(QStringLiteral("extractedTextBox"), QStringLiteral("Extracted Text"), parent)
    , _open(open) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, open ? 12 : 8);
    column->setSpacing(Theme::gap);
    auto* head = new QHBoxLayout();
    head->setSpacing(Theme::gap);
    auto* title = new QLabel(QStringLiteral("Extracted Text"), this);
    title->setObjectName(QStringLiteral("extractedTextTitle"));
    title->setFont(theme.font(TextStyle::titleSmall));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurface)));
    head->addWidget(title, 1);
    auto* arrow = new IconLabel(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), this);
    arrow->setObjectName(QStringLiteral("extractedTextArrow"));
    arrow->setFont(theme.iconFont(Theme::iconSize));
    arrow->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurfaceVariant)));
    head->addWidget(arrow);
    column->addLayout(head);
    if (open) {
        auto* body = new QLabel(text, this);
        body->setObjectName(QStringLiteral("extractedText"));
        body->setFont(theme.font(TextStyle::bodyMedium));
        body->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurface)));
        body->setWordWrap(true);
        column->addWidget(body);
    }
    // The whole box is the toggle.
    for (QWidget* w : findChildren<QWidget*>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ExtractedTextBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = Theme::instance().colors();
    p.setPen(Qt::NoPen);
    p.setBrush(c.surfaceContainerHigh);
    p.drawRoundedRect(QRectF(rect()), Theme::menuRadius, Theme::menuRadius);
    if (const double o = stateOpacity(); o > 0) {
        p.setBrush(Theme::withAlpha(c.onSurface, o));
        p.drawRoundedRect(QRectF(rect()), Theme::menuRadius, Theme::menuRadius);
    }
}

CategoryChip::CategoryChip(const QString& category, QWidget* parent)
    : KitButton(QStringLiteral("categoryChip"), category.toUpper(), parent)
    , _category(category) {
    setText(category.toUpper());
}

QFont CategoryChip::_font() const {
    QFont f = Theme::instance().font(TextStyle::labelSmall);
    f.setBold(true);
    return f;
}

QSize CategoryChip::sizeHint() const {
    return {QFontMetrics(_font()).horizontalAdvance(shownText()) + 24, 26};
}

void CategoryChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = Theme::instance().colors();
    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    if (const double o = stateOpacity(); o > 0) {
        p.setBrush(Theme::withAlpha(c.onPrimary, o));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    p.setFont(_font());
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter, shownText());
}
