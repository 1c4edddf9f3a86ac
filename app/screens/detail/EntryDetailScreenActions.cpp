#include "EntryDetailParts.h"
#include "EntryDetailScreen.h"
#include "NoteExport.h"
#include "platform/Async.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Dialogs.h"
#include "ui/Sheet.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"
#include "widgets/MenuRow.h"
#include "widgets/SkillOutputLabel.h"
#include "widgets/SkillResultSheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("EntryDetailScreen");

QWidget* sheetColumn(const QString& name, const QString& heading) {
    auto* content = new QWidget();
    content->setObjectName(name);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, Theme::margin);
    column->setSpacing(0);
    if (!heading.isEmpty()) {
        auto* title = new QLabel(heading, content);
        title->setFont(Theme::instance().font(TextStyle::titleLarge));
        title->setStyleSheet(
            QStringLiteral("color: %1; padding: 8px 16px;").arg(Theme::instance().colors().onSurface.name()));
        column->addWidget(title);
    }
    return content;
}

SharePlugin* sharer() {
    return PluginRegistry::instance().find<SharePlugin>();
}
} // namespace

QCoro::Task<void> EntryDetailScreen::shareEntry() {
    if (!_controller->entry()) co_return;
    QWidget* content = sheetColumn(QStringLiteral("shareSheet"), {});
    const QList<std::tuple<QString, QString, QString, QString>> rows{
        {QStringLiteral("shareRow"), QStringLiteral("share"), QStringLiteral("Share"),
         QStringLiteral("Share via standard share sheet")},
        {QStringLiteral("sendToAiRow"), QStringLiteral("smart_toy"), QStringLiteral("Send to AI"),
         QStringLiteral("Share as structured context (JSON) via share sheet")}};
    for (const auto& [name, icon, title, line] : rows) {
        auto* row = new MenuRow(name, icon, title, line, {}, content);
        connect(row, &QAbstractButton::clicked, row, [row, name] { Sheet::close(row, name); });
        content->layout()->addWidget(row);
    }
    StillShown shown(this);
    SheetOptions options;
    options.fitContent = true;
    options.objectName = QStringLiteral("shareSheetPanel");
    const QVariant choice = co_await Sheet::open(this, content, options);
    if (!shown || !_controller->entry()) co_return;
    const Entry entry = *_controller->entry();
    SharePlugin* share = sharer();
    if (!share) co_return;
    if (choice == QStringLiteral("sendToAiRow")) {
        co_await share->shareText(NoteExport::buildAiBlob(entry), NoteExport::entryTitle(entry));
        co_return;
    }
    if (choice != QStringLiteral("shareRow")) co_return;
    if (entry.hasAudio()) {
        co_await _shareVoiceNote(entry);
        co_return;
    }
    const QStringList files =
        NoteExport::filesInside(MarkdownStorageService::instance().imagesDir(), entry.imagePaths());
    if (!files.isEmpty())
        co_await share->shareFiles(files, entry.content(), NoteExport::entryTitle(entry));
    else if (!entry.content().isEmpty())
        co_await share->shareText(entry.content(), NoteExport::entryTitle(entry));
}

QCoro::Task<void> EntryDetailScreen::_shareVoiceNote(Entry entry) {
    const QStringList recording =
        NoteExport::filesInside(MarkdownStorageService::instance().audioDir(), {*entry.audioPath()});
    const bool hasTranscript = entry.hasTranscription();
    SharePlugin* share = sharer();
    if (!share || (recording.isEmpty() && !hasTranscript)) co_return;
    const QString subject = NoteExport::entryTitle(entry);
    if (!hasTranscript) {
        co_await share->shareFiles(recording, {}, subject);
        co_return;
    }
    const QString transcript =
        entry.hasFormattedTranscript() ? *entry.formattedTranscript() : *entry.transcription();
    if (recording.isEmpty()) {
        co_await share->shareText(*entry.transcription(), subject);
        co_return;
    }
    StillShown shown(this);
    auto* dialog =
        new KitDialog(this, QStringLiteral("shareVoiceDialog"), QStringLiteral("Share Voice Note"));
    auto* text = new QLabel(QStringLiteral("What would you like to share?"), dialog->body());
    text->setObjectName(QStringLiteral("dialogMessage"));
    dialog->bodyLayout()->addWidget(text);
    enum { kAudio = 2, kTranscript = 3 };
    connect(dialog->addButton(QStringLiteral("shareAudioButton"), QStringLiteral("Audio Recording")),
            &QPushButton::clicked, dialog, [dialog] { dialog->done(kAudio); });
    connect(dialog->addButton(QStringLiteral("shareTranscriptButton"), QStringLiteral("Transcript")),
            &QPushButton::clicked, dialog, [dialog] { dialog->done(kTranscript); });
    connect(dialog->addButton(QStringLiteral("shareCancelButton"), QStringLiteral("Cancel")),
            &QPushButton::clicked, dialog, &QDialog::reject);
    const int choice = co_await openDialog(dialog);
    if (!shown) co_return;
    if (choice == kAudio)
        co_await share->shareFiles(recording, {}, subject);
    else if (choice == kTranscript)
        co_await share->shareText(transcript, subject);
}

QCoro::Task<void> EntryDetailScreen::showSkillsMenu() {
    StillShown shown(this);
    const QList<Skill> skills = co_await _controller->singleInputSkills();
    if (!shown) co_return;
    QWidget* content = sheetColumn(QStringLiteral("skillsMenu"), QStringLiteral("Run a Skill"));
    auto* list = new QWidget(content);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (int i = 0; i < skills.size(); ++i) {
        const Skill& s = skills[i];
        auto* row = new MenuRow(QStringLiteral("skillRow"),
                                s.isBuiltIn() ? QStringLiteral("auto_awesome") : QStringLiteral("person"),
                                s.name(), s.description(), skillOutputLabel(s.outputType()), list);
        connect(row, &QAbstractButton::clicked, row, [row, i] { Sheet::close(row, i); });
        rows->addWidget(row);
    }
    auto* convert = new MenuRow(QStringLiteral("convertToSkillRow"), QStringLiteral("add_circle_outline"),
                                QStringLiteral("Convert this note to a skill"), {}, {}, list);
    connect(convert, &QAbstractButton::clicked, convert, [convert] { Sheet::close(convert, -1); });
    rows->addWidget(convert);
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    content->layout()->addWidget(scroll);
    SheetOptions options;
    options.heightFraction = 0.6;
    options.fitContent = true;
    options.objectName = QStringLiteral("skillsMenuPanel");
    const QVariant choice = co_await Sheet::open(this, content, options);
    if (!shown || !choice.isValid()) co_return;
    const int index = choice.toInt();
    if (index < 0) {
        co_await _convertDialog();
        co_return;
    }
    if (index < skills.size()) co_await _controller->runSkill(skills[index]);
}

QCoro::Task<void> EntryDetailScreen::_convertDialog() {
    StillShown shown(this);
    auto* dialog =
        new KitDialog(this, QStringLiteral("convertSkillDialog"), QStringLiteral("Convert to Skill"));
    auto* text =
        new QLabel(QStringLiteral("A new skill note will be created from this note's content. Use "
                                  "{{content}} where the target note should be inserted — if omitted, "
                                  "it's appended automatically."),
                   dialog->body());
    text->setObjectName(QStringLiteral("dialogMessage"));
    text->setWordWrap(true);
    dialog->bodyLayout()->addWidget(text);
    auto* name = new QLineEdit(dialog->body());
    name->setObjectName(QStringLiteral("skillNameField"));
    name->setPlaceholderText(QStringLiteral("Skill name"));
    name->setAccessibleName(QStringLiteral("Skill name"));
    dialog->bodyLayout()->addWidget(name);
    connect(dialog->addButton(QStringLiteral("convertCancelButton"), QStringLiteral("Cancel")),
            &QPushButton::clicked, dialog, &QDialog::reject);
    connect(dialog->addButton(QStringLiteral("convertCreateButton"), QStringLiteral("Create"), true),
            &QPushButton::clicked, dialog, &QDialog::accept);
    name->setFocus();
    QPointer<QLineEdit> field(name);
    const int result = co_await openDialog(dialog);
    const QString typed = field ? field->text() : QString();
    if (!shown || result != QDialog::Accepted) co_return;
    co_await _controller->convertToSkill(typed);
}

QCoro::Task<void> EntryDetailScreen::_presentResult(SkillOutputType type,
                                                    EntryDetailController::ApplyAction apply, QString text,
                                                    QString skillName) {
    co_await showSkillResultSheet(this, type, std::move(apply), std::move(text), std::move(skillName));
}

void EntryDetailScreen::_startPlayer(const Entry& entry) {
    _audio->setVisible(entry.hasAudio());
    if (_playerStarted || !entry.hasAudio()) return;
    // Prepared once, from the note as first shown.
    _playerStarted = true;
    _audioPath = *entry.audioPath();
    _durationMs = qint64(entry.audioDuration().value_or(0)) * 1000;
    _player = PluginRegistry::instance().find<AudioPlayerPlugin>();
    if (_player) {
        connect(_player, &AudioPlayerPlugin::durationChanged, this, [this](qint64 ms) {
            if (ms > 0) _durationMs = ms;
            _updatePlayer();
        });
        connect(_player, &AudioPlayerPlugin::positionChanged, this, [this](qint64 ms) {
            _positionMs = ms;
            _updatePlayer();
        });
        connect(_player, &AudioPlayerPlugin::stateChanged, this, [this] {
            const bool wasPlaying = std::exchange(_isPlaying, _player->isPlaying());
            // The end of the recording: the next play starts from the beginning.
            if (wasPlaying && !_isPlaying && _durationMs > 0 && _player->positionMs() >= _durationMs - 50) {
                _player->seek(0);
                _player->pause();
                _positionMs = 0;
            }
            _updatePlayer();
        });
    }
    _updatePlayer();
}

void EntryDetailScreen::_playPause() {
    if (!_player) return;
    if (_isPlaying)
        _player->pause();
    else
        _player->play(_audioPath);
}

void EntryDetailScreen::_updatePlayer() {
    _audio->setState(_isPlaying, _positionMs, _durationMs);
}
