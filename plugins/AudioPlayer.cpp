#include "Plugins.h"

#include "platform/Async.h"
#include "platform/Scheduler.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

using namespace std::chrono_literals;

namespace {
// Qt Multimedia ends the process when its back end cannot be loaded, and in Qt 6.4 the GStreamer
// back end crashes while making a player when GStreamer's own plug-ins are missing. The FFmpeg back
// end ships with the same Debian package and decodes with libraries that package depends on, so it
// is the one asked for unless the environment names another. A player is only ever made once the
// named back end's plug-in file has been found.
QString chosenBackend() {
    QString name = qEnvironmentVariable("QT_MEDIA_BACKEND");
    if (name.isEmpty()) name = QStringLiteral("ffmpeg");
    for (const QString& dir : QCoreApplication::libraryPaths()) {
        if (QFileInfo::exists(dir + QStringLiteral("/multimedia/lib") + name +
                              QStringLiteral("mediaplugin.so"))) {
            qputenv("QT_MEDIA_BACKEND", name.toUtf8());
            return name;
        }
    }
    return QString();
}

const QString kNoBackend = QStringLiteral("no audio back end of Qt Multimedia is installed");
const QString kNoOutput = QStringLiteral("no audio output is available");

// Loading waits at most this long for the back end to read the file.
constexpr auto kLoadLimit = 10000ms;

class MultimediaPlayback : public AudioPlayback {
public:
    QCoro::Task<std::optional<qint64>> setFilePath(QString path) override {
        m_error.clear();
        if (!QFileInfo(path).isFile()) {
            m_error = QStringLiteral("the recording %1 does not exist").arg(path);
            co_return std::nullopt;
        }
        if (chosenBackend().isEmpty()) {
            m_error = kNoBackend;
            co_return std::nullopt;
        }
        ensurePlayer();
        Completion<bool> loaded;
        auto status = connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
                              [loaded](QMediaPlayer::MediaStatus s) mutable {
                                  if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia)
                                      loaded.complete(true);
                                  else if (s == QMediaPlayer::InvalidMedia)
                                      loaded.complete(false);
                              });
        auto error =
            connect(m_player, &QMediaPlayer::errorOccurred, this,
                    [loaded](QMediaPlayer::Error, const QString&) mutable { loaded.complete(false); });
        QPointer<MultimediaPlayback> self(this);
        m_player->setSource(QUrl::fromLocalFile(path));
        const std::optional<bool> ok =
            co_await Scheduler::instance().withTimeout(awaitLoad(loaded), kLoadLimit);
        if (!self) co_return std::nullopt;
        disconnect(status);
        disconnect(error);
        if (!ok) {
            m_error = QStringLiteral("the recording took too long to load");
            co_return std::nullopt;
        }
        if (!*ok || m_player->error() != QMediaPlayer::NoError) {
            m_error = m_player->errorString().isEmpty() ? QStringLiteral("the recording cannot be read")
                                                        : m_player->errorString();
            m_loaded = false;
            co_return std::nullopt;
        }
        m_loaded = true;
        co_return m_player->duration();
    }
    void play() override {
        if (!m_loaded) {
            emit failed(m_error);
            return;
        }
        // Without an output the FFmpeg back end of Qt 6.4 crashes once it starts playing.
        if (QMediaDevices::audioOutputs().isEmpty()) {
            m_error = kNoOutput;
            emit failed(m_error);
            return;
        }
        if (!m_output) {
            m_output = new QAudioOutput(this);
            m_player->setAudioOutput(m_output);
        }
        m_player->play();
    }
    void pause() override {
        if (m_player) m_player->pause();
    }
    void seek(qint64 ms) override {
        if (m_player) m_player->setPosition(ms);
    }
    bool isPlaying() const override {
        return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    }
    qint64 positionMs() const override { return m_player ? m_player->position() : 0; }
    qint64 durationMs() const override { return m_player ? m_player->duration() : 0; }
    QString error() const override { return m_error; }

private:
    static QCoro::Task<bool> awaitLoad(Completion<bool> loaded) { co_return co_await loaded; }

    void ensurePlayer() {
        if (m_player) return;
        m_player = new QMediaPlayer(this);
        connect(m_player, &QMediaPlayer::playbackStateChanged, this, &AudioPlayback::stateChanged);
        connect(m_player, &QMediaPlayer::positionChanged, this, &AudioPlayback::positionChanged);
        connect(m_player, &QMediaPlayer::durationChanged, this, &AudioPlayback::durationChanged);
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia) emit completed();
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& text) {
                    if (!m_loaded) return;
                    m_error = text.isEmpty() ? QStringLiteral("the recording cannot be read") : text;
                    emit failed(m_error);
                });
    }

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QString m_error;
    bool m_loaded = false;
};

// Playback of local recordings through Qt Multimedia; each screen gets a playback of its own, and
// nothing opens an audio device before it plays.
class MultimediaAudioPlayer : public AudioPlayerPlugin {
public:
    std::unique_ptr<AudioPlayback> create() override { return std::make_unique<MultimediaPlayback>(); }
};
} // namespace

std::unique_ptr<AudioPlayerPlugin> makeAudioPlayer() {
    return std::make_unique<MultimediaAudioPlayer>();
}
