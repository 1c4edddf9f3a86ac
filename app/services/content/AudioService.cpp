/*
 * Answers every recording and transcription call with a fixed "nothing" result and, for most of
 * them, a console message. The recorder plugin is looked up once when the singleton is built.
 * dispose clears that pointer and drops every connection to the changed signal.
 */
#include "AudioService.h"

#include "platform/Console.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"

// Gives the qualified enum name, or an empty string for a value outside the five cases.
QString toString(WhisperModelSize size) {
    switch (size) {
    case WhisperModelSize::tiny:
        return QStringLiteral("WhisperModelSize.tiny");
    case WhisperModelSize::base:
        return QStringLiteral("WhisperModelSize.base");
    case WhisperModelSize::small:
        return QStringLiteral("WhisperModelSize.small");
    case WhisperModelSize::medium:
        return QStringLiteral("WhisperModelSize.medium");
    case WhisperModelSize::large:
        return QStringLiteral("WhisperModelSize.large");
    }
    return {};
}

AudioService::AudioService()
    : _recorder(PluginRegistry::instance().find<AudioRecorderPlugin>()) {}

AudioService& AudioService::instance() {
    // Created with new and never deleted, so the reference stays valid during program exit.
    static AudioService* service = new AudioService();
    return *service;
}

QCoro::Task<bool> AudioService::hasPermission() {
    co_return false;
}

QCoro::Task<bool> AudioService::startRecording() {
    Console::print(QStringLiteral("AudioService: Recording not supported on this platform"));
    co_return false;
}

QCoro::Task<std::optional<QString>> AudioService::stopRecording() {
    Console::print(QStringLiteral("AudioService: Not recording"));
    co_return std::nullopt;
}

QCoro::Task<void> AudioService::cancelRecording() {
    co_return;
}

QCoro::Task<QString> AudioService::transcribeAudio(QString) {
    Console::print(QStringLiteral("AudioService: Transcription not supported on this platform"));
    // An empty string is the "no transcript" answer.
    co_return QString();
}

void AudioService::dispose() {
    _recorder = nullptr;
    // A null receiver and slot remove every connection made to changed.
    disconnect(this, &AudioService::changed, nullptr, nullptr);
}
