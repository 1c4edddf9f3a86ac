#include "CaptureBar.h"

#include "platform/Async.h"
#include "platform/Scheduler.h"
#include "screens/home/VoiceRecordingSheet.h"
#include "services/content/AudioService.h"
#include "services/content/LocationService.h"
#include "services/pipeline/EntryProvider.h"
#include "ui/IconButton.h"
#include "ui/Navigator.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"
#include "widgets/ImageSourceSheet.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("CaptureBar");
constexpr int kCornerRadius = 24;
} // namespace

CaptureBar::Services CaptureBar::Services::app() {
    return {
        [](ImageService::ImageSource source) { return ImageService::instance().pickImage(source); },
        [] { return LocationService::instance().getCurrentLocation(); },
        [](Entry e) { return EntryProvider::instance().addEntry(std::move(e)); },
        &AudioService::instance(),
    };
}

CaptureBar::CaptureBar(QWidget* parent, Services services)
    : QWidget(parent)
    , _services(std::move(services)) {
    setObjectName(QStringLiteral("captureBar"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Theme::margin, 0, Theme::margin, 0);
    auto* text = new IconButton(QStringLiteral("newTextNote"), QStringLiteral("edit_note"),
                                QStringLiteral("New text note"), this);
    auto* voice = new IconButton(QStringLiteral("voiceNote"), QStringLiteral("mic"),
                                 QStringLiteral("Voice note"), this);
    auto* photo = new IconButton(QStringLiteral("photoNote"), QStringLiteral("photo_camera"),
                                 QStringLiteral("Photo note"), this);
    for (IconButton* b : {text, voice, photo}) {
        row->addStretch(1);
        row->addWidget(b);
    }
    row->addStretch(1);
    connect(text, &QAbstractButton::clicked, this,
            [] { detach(Navigator::instance().pushNamed(QStringLiteral("editor")), kTag); });
    connect(voice, &QAbstractButton::clicked, this, &CaptureBar::_showVoiceRecordingDialog);
    connect(photo, &QAbstractButton::clicked, this, [this] { detach(_showImageSourceDialog(), kTag); });
    connect(&Theme::instance(), &Theme::changed, this, [this, text, voice, photo] {
        for (IconButton* b : {text, voice, photo})
            b->setIconColor(Theme::instance().colors().onTertiaryContainer);
        update();
    });
    for (IconButton* b : {text, voice, photo})
        b->setIconColor(Theme::instance().colors().onTertiaryContainer);
}

void CaptureBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, kCornerRadius), kCornerRadius, kCornerRadius);
    p.fillPath(shape, Theme::instance().colors().tertiaryContainer);
}

QCoro::Task<void> CaptureBar::_showImageSourceDialog() {
    StillShown shown(this);
    const std::optional<ImageService::ImageSource> source = co_await chooseImageSource(this);
    if (!shown || !source) co_return;
    co_await _addImageFromSource(*source);
}

QCoro::Task<void> CaptureBar::_addImageFromSource(ImageService::ImageSource source) {
    StillShown shown(this);
    const std::optional<QString> file = co_await _services.pickImage(source);
    if (!file || !shown) co_return;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("initialImageFiles"), QStringList{*file});
    detach(Navigator::instance().pushNamed(QStringLiteral("editor"), arguments), kTag);
}

void CaptureBar::_showVoiceRecordingDialog() {
    if (!_services.audio) return;
    QPointer<CaptureBar> self(this);
    VoiceRecordingSheet::show(this, *_services.audio,
                              [self](std::optional<QString> path, int seconds) -> QCoro::Task<void> {
                                  if (self) co_await self->_saveVoiceNote(std::move(path), seconds);
                              });
}

QCoro::Task<void> CaptureBar::_saveVoiceNote(std::optional<QString> path, int seconds) {
    StillShown shown(this);
    const Services services = _services;
    std::optional<LocationData> position;
    try {
        if (auto answer = co_await Scheduler::instance().withTimeout(services.currentLocation(), 3000ms))
            position = *answer;
    } catch (...) {
        // No place, as when none comes in time.
    }
    Entry::Fields fields{.audioPath = path, .audioDuration = seconds};
    if (position) {
        fields.latitude = position->latitude;
        fields.longitude = position->longitude;
        fields.placeName = position->placeName;
    }
    Entry note(QString(), std::move(fields));
    if (!shown) co_return;
    co_await services.addEntry(note);
}
