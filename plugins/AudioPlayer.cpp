#include "Plugins.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace {
// Playback of local audio files through Qt Multimedia; the player is made on first use so that
// merely registering the plug-in opens no audio device.
class MultimediaAudioPlayer : public AudioPlayerPlugin {
public:
    void play(const QString& path) override {
        ensure();
        if (m_player->source() != QUrl::fromLocalFile(path)) m_player->setSource(QUrl::fromLocalFile(path));
        m_player->play();
    }
    void pause() override {
        if (m_player) m_player->pause();
    }
    void stop() override {
        if (m_player) m_player->stop();
    }
    void seek(qint64 ms) override {
        if (m_player) m_player->setPosition(ms);
    }
    bool isPlaying() const override {
        return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    }
    qint64 positionMs() const override { return m_player ? m_player->position() : 0; }
    qint64 durationMs() const override { return m_player ? m_player->duration() : 0; }

private:
    void ensure() {
        if (m_player) return;
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
        connect(m_player, &QMediaPlayer::playbackStateChanged, this, &AudioPlayerPlugin::stateChanged);
        connect(m_player, &QMediaPlayer::positionChanged, this, &AudioPlayerPlugin::positionChanged);
        connect(m_player, &QMediaPlayer::durationChanged, this, &AudioPlayerPlugin::durationChanged);
    }
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
};
} // namespace

std::unique_ptr<AudioPlayerPlugin> makeAudioPlayer() { return std::make_unique<MultimediaAudioPlayer>(); }
