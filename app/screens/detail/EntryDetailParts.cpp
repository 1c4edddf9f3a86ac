#include "EntryDetailParts.h"

#include "NoteBody.h"
#include "models/Entry.h"
#include "ui/IconButton.h"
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
}

void ChecklistProgress::setCounts(int checked, int total) {
    _checked = checked;
    _total = total;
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
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _play = new IconButton(QStringLiteral("audioPlayButton"), QStringLiteral("play_circle_filled"),
                           QStringLiteral("Play"), this);
    _play->setButtonSize(56, 48);
    row->addWidget(_play);
    auto* column = new QVBoxLayout();
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("audioSlider"));
    _slider->setAccessibleName(QStringLiteral("Playback position"));
    _slider->setRange(0, 1);
    column->addWidget(_slider);
    auto* times = new QHBoxLayout();
    _position = new QLabel(formatDuration(0), this);
    _position->setObjectName(QStringLiteral("audioPosition"));
    _duration = new QLabel(formatDuration(0), this);
    _duration->setObjectName(QStringLiteral("audioDuration"));
    times->addWidget(_position);
    times->addStretch(1);
    times->addWidget(_duration);
    column->addLayout(times);
    row->addLayout(column, 1);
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
    auto* text = new QLabel(_lines.join(QLatin1Char('\n')), box);
    text->setObjectName(QStringLiteral("debugLines"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    text->setFont(mono);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurface)));
    column->addWidget(text);
    auto* reprocess = new QPushButton(
        _reprocessing ? QStringLiteral("Re-processing...") : QStringLiteral("Re-process Entry"), box);
    reprocess->setObjectName(QStringLiteral("reprocessButton"));
    reprocess->setEnabled(!_reprocessing);
    reprocess->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; }").arg(css(c.outline)));
    connect(reprocess, &QPushButton::clicked, this, &DebugSection::reprocessClicked);
    column->addWidget(reprocess);
    if (_reprocessing) {
        auto* spin = new Spinner(16, 2, box);
        column->addWidget(spin, 0, Qt::AlignHCenter);
    }
    _layout->addWidget(box);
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
    p.setPen(c.onPrimary);
    p.drawText(rect(), Qt::AlignCenter, shownText());
}
