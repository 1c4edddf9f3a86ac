#pragma once
// The home screen's bottom bar outside selection mode: a new text note and a photo note through the
// note editor, and a voice note through the recording sheet, the one capture the home screen saves
// itself.

#include "models/Entry.h"
#include "models/LocationData.h"
#include "services/content/ImageService.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class AudioService;

class CaptureBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    struct Services {
        std::function<QCoro::Task<std::optional<QString>>(ImageService::ImageSource)> pickImage;
        std::function<QCoro::Task<std::optional<LocationData>>()> currentLocation;
        std::function<QCoro::Task<void>(Entry)> addEntry;
        AudioService* audio = nullptr;
        static Services app();
    };

    explicit CaptureBar(QWidget* parent = nullptr, Services services = Services::app());

    QCoro::Task<void> _showImageSourceDialog();
    QCoro::Task<void> _addImageFromSource(ImageService::ImageSource source);
    void _showVoiceRecordingDialog();
    // The recording sheet's completion: the note of the recording, with the place when one comes
    // within 3 seconds.
    QCoro::Task<void> _saveVoiceNote(std::optional<QString> path, int seconds);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Services _services;
};
