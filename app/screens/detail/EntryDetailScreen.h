#pragma once
// The note detail screen's view: the app bar with its six actions, and the loading, not-found and
// note views. The note view is one scrolling column: pictures, description and recognised text, the
// date, the player, the body, link content, place, categories, related notes and the debug box. It
// draws EntryDetailController's state, rebuilding a section only when what it shows has changed.
//
// Split by concern: EntryDetailScreen.cpp (layout and refresh), EntryDetailScreenActions.cpp (share,
// skills menu, dialogs, player).

#include "EntryDetailController.h"
#include "ui/Navigator.h"

#include <QPointer>

#include <memory>

class AudioPlayback;
class AudioPlayerSection;
class DebugSection;
class IconButton;
class ImagePager;
class ProgressDialog;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

class EntryDetailScreen : public Screen {
    Q_OBJECT
public:
    explicit EntryDetailScreen(QString entryId, QWidget* parent = nullptr);
    ~EntryDetailScreen() override;

    EntryDetailController& controller() { return *_controller; }
    // Registers the "detail" route, opened with {"entryId"}.
    static void registerRoute(Navigator& navigator);

    // What the screen shows now (tests, screenshots).
    QCoro::Task<void> shareEntry();
    QCoro::Task<void> showSkillsMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EntryDetailController::Host _host();
    void _buildAppBar(QVBoxLayout* outer);
    QWidget* _buildNotFound();
    void _refresh();
    void _refreshNote(const Entry& entry);
    void _refreshPictures(const Entry& entry);
    void _refreshBody(const Entry& entry);
    void _refreshLinkContent(const Entry& entry);
    void _refreshAfterBody(const Entry& entry);
    void _restyle();
    QWidget* _markdown(const QString& text, QWidget* parent);
    void _openViewer(int index);
    QCoro::Task<void> _shareVoiceNote(Entry entry);
    QCoro::Task<void> _convertDialog();
    QCoro::Task<void> _presentResult(SkillOutputType type, EntryDetailController::ApplyAction apply,
                                     QString text, QString skillName);
    void _startPlayer(const Entry& entry);
    QCoro::Task<void> _initAudioPlayer(QString path);
    void _playPause();
    void _updatePlayer();

    EntryDetailController* _controller;
    QStackedLayout* _views = nullptr;
    QWidget* _loading = nullptr;
    QWidget* _notFound = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _column = nullptr;
    QWidget* _picturesSlot = nullptr;
    QLabel* _dateLabel = nullptr;
    AudioPlayerSection* _audio = nullptr;
    QWidget* _bodySlot = nullptr;
    QWidget* _linkSlot = nullptr;
    QWidget* _afterBodySlot = nullptr;
    DebugSection* _debug = nullptr;
    IconButton* _pinButton = nullptr;
    QList<IconButton*> _noteActions;
    QPointer<ProgressDialog> _progress;
    // What each section was built from, so a refresh that changes nothing rebuilds nothing.
    QString _picturesKey, _bodyKey, _linkKey, _afterBodyKey;
    bool _showExtractedText = false;
    bool _firstFramePosted = false;
    // The player, prepared once from the note as first shown.
    std::unique_ptr<AudioPlayback> _player;
    bool _playerStarted = false;
    bool _isPlaying = false;
    qint64 _positionMs = 0;
    qint64 _durationMs = 0;
};
