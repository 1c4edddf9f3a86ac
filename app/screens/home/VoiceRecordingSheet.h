#pragma once
// The recording sheet of a voice note: "Recording...", the elapsed time, a row of level bars and
// the Cancel and stop buttons. It starts recording once it is up, closes itself when the microphone
// is not permitted, and hands the recording's path and whole seconds to its completion action.

#include "services/content/AudioService.h"

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;

class VoiceRecordingSheet : public QWidget {
    Q_OBJECT
public:
    using OnComplete = std::function<QCoro::Task<void>(std::optional<QString> path, int seconds)>;
    static constexpr int kLevelCount = 25;

    VoiceRecordingSheet(AudioService& audioService, OnComplete onComplete, QWidget* parent = nullptr);

    // Opens the sheet over `context`'s window without waiting for it; it cannot be dismissed.
    static VoiceRecordingSheet* show(QWidget* context, AudioService& audioService, OnComplete onComplete);

    // "<minutes>:<seconds, two digits>".
    static QString elapsedText(std::chrono::seconds elapsed);

    bool isRecording() const { return _isRecording; }
    std::chrono::seconds elapsed() const { return _elapsed; }

    QCoro::Task<void> _startRecording();
    QCoro::Task<void> _stop();
    void _cancel();

private:
    QCoro::Task<void> _updateTimer();
    void _close();
    void _refresh();

    AudioService& _audioService;
    OnComplete _onComplete;
    bool _isRecording = false;
    std::chrono::seconds _elapsed{0};
    QList<double> _levels = QList<double>(kLevelCount, 0.0);
    QLabel* _time = nullptr;
    QWidget* _bars = nullptr;
};
