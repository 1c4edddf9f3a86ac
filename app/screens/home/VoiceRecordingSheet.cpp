/*
 * The voice recording sheet. show() builds it, opens it as a sheet that cannot be dismissed, and
 * queues _startRecording. _startRecording checks the microphone permission, starts AudioService
 * and detaches _updateTimer, which adds one second to _elapsed each second while _isRecording
 * holds. Stop runs _stop, which ends the recording and awaits the completion action with the path
 * and the seconds. Cancel clears _isRecording, cancels the recording and closes the sheet. Each
 * coroutine keeps a StillShown guard and checks it after its awaits before touching the sheet.
 */
#include "VoiceRecordingSheet.h"

#include "platform/Async.h"
#include "platform/Scheduler.h"
#include "ui/Icons.h"
#include "ui/KitButton.h"
#include "ui/Sheet.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("VoiceRecordingSheet");
constexpr int kStopSize = 72;
constexpr int kBarWidth = 3;
constexpr double kBarGap = 1.5;
constexpr int kBarsHeight = 44;

class StopButton : public KitButton {
public:
    explicit StopButton(QWidget* parent)
        : KitButton(QStringLiteral("voiceStop"), QStringLiteral("Stop recording"), parent) {
        setFixedSize(kStopSize, kStopSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The red channel drops while the button is held down, so the circle darkens on press.
        p.setBrush(QColor(isDown() ? 0xC6 : 0xE5, 0x39, 0x35));
        p.drawEllipse(rect());
        const int icon = 36;
        Icons::draw(p, QRectF((width() - icon) / 2.0, (height() - icon) / 2.0, icon, icon),
                    QStringLiteral("stop"), Qt::white);
    }
};

// The level bars, drawn from the levels; without a level source they stand still at their least.
class LevelBars : public QWidget {
public:
    LevelBars(const QList<double>* levels, QWidget* parent)
        : QWidget(parent)
        , _levels(levels) {
        // Each bar takes its width plus a gap on both sides: 25 levels × (3 + 2 × 1.5) = 150 px
        // wide.
        setFixedSize(int(levels->size() * (kBarWidth + 2 * kBarGap)), kBarsHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor primary = Theme::instance().colors().primary;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        double x = kBarGap;
        for (double level : *_levels) {
            // A level of 0 gives a 4 px bar at 20% alpha. A level of 1 gives 44 px, the full
            // kBarsHeight, at full alpha.
            const double h = 4 + 40 * level;
            p.setBrush(Theme::withAlpha(primary, 0.2 + 0.8 * level));
            p.drawRoundedRect(QRectF(x, (height() - h) / 2, kBarWidth, h), 1.5, 1.5);
            x += kBarWidth + 2 * kBarGap;
        }
    }

private:
    // Points at the sheet's own list. The bars are a child of the sheet, so they are destroyed
    // with it.
    const QList<double>* _levels;
};
} // namespace

VoiceRecordingSheet::VoiceRecordingSheet(AudioService& audioService, OnComplete onComplete, QWidget* parent)
    : QWidget(parent)
    , _audioService(audioService)
    , _onComplete(std::move(onComplete)) {
    setObjectName(QStringLiteral("voiceRecordingSheet"));
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Theme::margin * 2, Theme::margin, Theme::margin * 2, Theme::margin * 2);
    column->setSpacing(Theme::margin);
    auto* title = new QLabel(QStringLiteral("Recording..."), this);
    title->setObjectName(QStringLiteral("voiceTitle"));
    title->setFont(theme.font(TextStyle::titleLarge));
    _time = new QLabel(this);
    _time->setObjectName(QStringLiteral("voiceElapsed"));
    QFont digits = theme.font(TextStyle::displayMedium);
    // A monospace family keeps every digit the same width, so the centred time does not shift as
    // it counts.
    digits.setFamilies(
        {QStringLiteral("Roboto Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    digits.setStyleHint(QFont::Monospace);
    _time->setFont(digits);
    for (QLabel* l : {title, _time}) {
        l->setAlignment(Qt::AlignCenter);
        // The colour is read once here. The sheet does not restyle on a theme change.
        l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(c.onSurface.name()));
        column->addWidget(l);
    }
    // _levels is a member already initialised with kLevelCount zeros, so the bars can size
    // themselves from it here.
    _bars = new LevelBars(&_levels, this);
    column->addWidget(_bars, 0, Qt::AlignCenter);

    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("voiceCancel"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, &VoiceRecordingSheet::_cancel);
    auto* stop = new StopButton(this);
    // Detached so the click handler returns at once while _stop awaits the service and the
    // completion action.
    connect(stop, &QAbstractButton::clicked, this, [this] { detach(_stop(), kTag); });
    row->addStretch(1);
    row->addWidget(cancel);
    row->addSpacing(Theme::margin * 2);
    row->addWidget(stop);
    row->addSpacing(Theme::margin * 2);
    row->addSpacing(60);
    row->addStretch(1);
    column->addLayout(row);
    _refresh();
}

VoiceRecordingSheet* VoiceRecordingSheet::show(QWidget* context, AudioService& audioService,
                                               OnComplete onComplete) {
    auto* sheet = new VoiceRecordingSheet(audioService, std::move(onComplete));
    SheetOptions options{.heightFraction = 0.9,
                         .fitContent = true,
                         .dismissible = false,
                         .showHandle = false,
                         .objectName = QStringLiteral("voiceSheet")};
    // Sheet::open is detached, so show returns the sheet right away instead of waiting for it to
    // close.
    detach(Sheet::open(context, sheet, options), kTag);
    // Recording starts once the sheet is up, as its first step.
    QMetaObject::invokeMethod(
        sheet, [sheet] { detach(sheet->_startRecording(), kTag); }, Qt::QueuedConnection);
    return sheet;
}

QString VoiceRecordingSheet::elapsedText(std::chrono::seconds elapsed) {
    const auto s = elapsed.count();
    // Minutes are not padded but seconds are: 5 s gives "0:05", 75 s gives "1:15", 600 s gives
    // "10:00".
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void VoiceRecordingSheet::_close() {
    Sheet::close(this);
}

void VoiceRecordingSheet::_refresh() {
    _time->setText(elapsedText(_elapsed));
    _bars->update();
}

QCoro::Task<void> VoiceRecordingSheet::_startRecording() {
    StillShown shown(this);
    const bool permitted = co_await _audioService.hasPermission();
    // The sheet may have closed during the permission check; then nothing more is done.
    if (!shown) co_return;
    if (!permitted) {
        // Without permission the sheet closes without calling the completion action.
        _close();
        co_return;
    }
    const bool started = co_await _audioService.startRecording();
    if (!shown || !started) co_return;
    _isRecording = true;
    _refresh();
    detach(_updateTimer(), kTag);
}

QCoro::Task<void> VoiceRecordingSheet::_updateTimer() {
    StillShown shown(this);
    // The loop checks the guard and the flag again after each sleep. A stop or cancel during the
    // sleep ends it without counting that last second.
    while (shown && _isRecording) {
        co_await Scheduler::instance().sleep(1s);
        if (!shown || !_isRecording) co_return;
        _elapsed += 1s;
        _refresh();
    }
}

void VoiceRecordingSheet::_cancel() {
    _isRecording = false;
    detach(_audioService.cancelRecording(), kTag);
    _close();
}

QCoro::Task<void> VoiceRecordingSheet::_stop() {
    StillShown shown(this);
    // The seconds are taken before recording stops, so the value handed on matches the time last
    // shown.
    const int seconds = int(_elapsed.count());
    _isRecording = false;
    // The service reference and a copy of the callback live in the coroutine frame, so the awaits
    // below do not need the sheet to still exist.
    AudioService& audio = _audioService;
    OnComplete complete = _onComplete;
    const std::optional<QString> path = co_await audio.stopRecording();
    co_await complete(path, seconds);
    // The sheet closes itself only after the completion action finishes, and only if it is still
    // shown.
    if (shown) _close();
}
