#pragma once
// Microphone recording and speech transcription. This desktop build offers neither: every
// operation answers that nothing is available, and callers treat that as an ordinary outcome.

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class AudioRecorderPlugin;

enum class WhisperModelSize { tiny, base, small, medium, large };
QString toString(WhisperModelSize size);

class AudioService : public QObject {
    Q_OBJECT
public:
    static AudioService& instance();

    QCoro::Task<bool> hasPermission();
    QCoro::Task<bool> startRecording();
    // The recorded file's path; nothing when not recording.
    QCoro::Task<std::optional<QString>> stopRecording();
    QCoro::Task<void> cancelRecording();
    QCoro::Task<QString> transcribeAudio(QString audioPath);
    void dispose();

    bool isRecording() const { return _isRecording; }
    WhisperModelSize modelSize() const { return _modelSize; }

signals:
    void changed();

private:
    AudioService(); // _internal
    AudioRecorderPlugin* _recorder = nullptr;
    bool _isRecording = false;
    WhisperModelSize _modelSize = WhisperModelSize::tiny;
};
