#pragma once
// The note detail screen's state and operations: loading the note by its id and keeping it fresh
// while the pipeline and other screens change it, the app bar's actions with the result maps the
// screen below acts on, checklist ticks, re-processing, and skills run on the note. No widgets: what
// it needs of the screen around it (opening routes and sheets, closing, message bars) comes through
// `Host`.
//
// Every write starts from the note as stored right then, read by its id, and changes only what its
// action changes: the copy on screen may be older than what the pipeline saved since.
//
// Split by concern: EntryDetailController.cpp (loading, freshness, the app bar, ticks),
// EntryDetailControllerSkills.cpp (skills on the note).

#include "models/Entry.h"
#include "models/Skill.h"
#include "platform/LifetimeToken.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class EntryDetailController : public QObject {
    Q_OBJECT
public:
    using Result = std::optional<QVariantMap>;
    // The result sheet's apply action: the (possibly edited) text and the output type pressed.
    using ApplyAction = std::function<QCoro::Task<void>(QString text, SkillOutputType type)>;

    struct Host {
        // Opens a screen by route name and awaits its result.
        std::function<QCoro::Task<Result>(QString route, QVariantMap arguments)> pushNamed;
        // Closes this screen with a result, if it is still shown.
        std::function<void(Result)> close;
        // Puts the detail screen of another note in this one's place.
        std::function<void(QString entryId)> replaceWith;
        std::function<void(MessageBar bar)> showMessage;
        // A dialog that cannot be dismissed, with a spinner and a text; hidden again by hideProgress.
        std::function<void(QString text)> showProgress;
        std::function<void()> hideProgress;
        // Shows a skill's output and awaits the sheet's closing.
        std::function<QCoro::Task<void>(SkillOutputType type, ApplyAction apply, QString text,
                                        QString skillName)>
            showResultSheet;
    };

    enum class View { loading, note, notFound };

    explicit EntryDetailController(QString entryId, Host host, QObject* parent = nullptr);

    const QString& entryId() const { return _entryId; }
    const std::optional<Entry>& entry() const { return _entry; }
    View view() const;
    bool isReprocessing() const { return _reprocessing; }
    bool isLinkContentPending() const;

    // The first load, and listening to the note state holder.
    void start();
    QCoro::Task<void> load(bool silent = false);
    // Once, after the screen's first frame: a voice note without transcription asks for it again.
    void onFirstFrame();

    // --- the app bar ---
    QCoro::Task<void> togglePin();
    QCoro::Task<void> archive();
    QCoro::Task<void> trash();
    QCoro::Task<void> openEditor();
    // --- the body ---
    // Ticks or unticks checkbox line `index`; taps are applied one after another.
    void toggleChecklistItem(int index);
    void openCategory(const QString& category);
    void openRelatedNote(const QString& entryId);
    QCoro::Task<void> reprocess();

    // --- skills on the note ---
    // The skills that work on one note, in the order loaded.
    QCoro::Task<QList<Skill>> singleInputSkills();
    QCoro::Task<void> runSkill(Skill skill);
    // `typedName` as the user typed it; empty becomes "Custom Skill".
    QCoro::Task<void> convertToSkill(QString typedName);

    // Ticks not yet saved (tests).
    int pendingTicks() const { return int(_ticks.size()); }

signals:
    void changed();

private:
    void _onProviderChanged();
    void _scheduleSilentLoad();
    QCoro::Task<void> _runTicks();
    QCoro::Task<std::optional<Entry>> _freshNote();
    QCoro::Task<void> _applyOutput(Skill skill, QString text, SkillOutputType type);
    static QCoro::Task<void> _applyThrough(QPointer<EntryDetailController> self, Skill skill, QString text,
                                           SkillOutputType type);
    void _setSkillCallbacks();
    void _message(const QString& text, MessageBar::Look look, std::chrono::milliseconds duration);

    QString _entryId;
    Host _host;
    std::optional<Entry> _entry;
    bool _isLoading = true;
    int _lastRelationshipsVersion = -1;
    bool _silentLoadScheduled = false;
    quint64 _loadGeneration = 0;
    bool _reprocessing = false;
    bool _firstFrameSeen = false;
    QList<int> _ticks;
    bool _ticking = false;
    // Set by an apply that saved a new note: the screen closes once the result sheet has.
    bool _closeAfterSheet = false;
    LifetimeToken _lifetime;
};
