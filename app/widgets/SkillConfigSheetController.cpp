/*
 * Holds a working copy of the note's tags, edits it in place for the sheet, and writes it back.
 * The three static tables supply the object names, labels and tags that the view builds its
 * widgets from and that _sync indexes by position; each table is built once, on its first call.
 * Each edit emits changed. _save re-reads the stored note, puts the copy's tags on it and writes
 * it, then reports through saved or through an error message, emitting neither if the sheet has
 * gone.
 */
#include "SkillConfigSheetController.h"

#include "platform/Async.h"
#include "services/store/DatabaseService.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace {
// The three output tags. An entry carrying none of them runs as Append.
const QString kReplace = QStringLiteral("skill-replace");
const QString kNewNote = QStringLiteral("skill-new-note");
const QString kTags = QStringLiteral("skill-tags");
} // namespace

const QList<SkillConfigSheetController::Choice>& SkillConfigSheetController::outputChoices() {
    static const QList<Choice> choices = {
        {QStringLiteral("outputAppend"), QStringLiteral("Append"), QString()},
        {QStringLiteral("outputReplace"), QStringLiteral("Replace"), kReplace},
        {QStringLiteral("outputNewNote"), QStringLiteral("New Note"), kNewNote},
        {QStringLiteral("outputTags"), QStringLiteral("Update Tags"), kTags},
    };
    return choices;
}

const SkillConfigSheetController::Choice& SkillConfigSheetController::multiNote() {
    static const Choice choice{QStringLiteral("multiNoteSwitch"), QStringLiteral("Multi-note"),
                               QStringLiteral("skill-multi")};
    return choice;
}

const QList<SkillConfigSheetController::Choice>& SkillConfigSheetController::triggers() {
    static const QList<Choice> choices = {
        {QStringLiteral("triggerCreate"), QStringLiteral("Run on new note"),
         QStringLiteral("skill-trigger-create")},
        {QStringLiteral("triggerUpdate"), QStringLiteral("Run on note update"),
         QStringLiteral("skill-trigger-update")},
    };
    return choices;
}

// _entry is declared before _tags, so it is initialised first, and _tags copies the tags of the
// moved-in entry rather than those of the emptied argument.
SkillConfigSheetController::SkillConfigSheetController(Entry entry, QObject* parent)
    : QObject(parent)
    , _entry(std::move(entry))
    , _tags(_entry.tags()) {}

// The first tag found wins, in the order update tags, replace, new note. Tags holding both
// skill-new-note and skill-replace yield skill-replace.
QString SkillConfigSheetController::_currentOutputTag() const {
    for (const QString& tag : {kTags, kReplace, kNewNote})
        if (_has(tag)) return tag;
    return QString();
}

// removeAll strips every copy of each output tag, so at most one is left after the append. It goes
// at the end, and an empty tag leaves none, which is Append. changed is emitted even when the tags
// end up the same.
void SkillConfigSheetController::_setOutputType(const QString& tag) {
    _tags.removeAll(kReplace);
    _tags.removeAll(kNewNote);
    _tags.removeAll(kTags);
    if (!tag.isEmpty()) _tags.append(tag);
    emit changed();
}

// Turning a tag on appends it only when it is absent, so repeated toggles add no duplicate.
void SkillConfigSheetController::_toggle(const QString& tag, bool on) {
    if (on && !_has(tag))
        _tags.append(tag);
    else if (!on)
        _tags.removeOne(tag);
    emit changed();
}

QCoro::Task<void> SkillConfigSheetController::_save() {
    // The flag is set before the first await, so a second Save press arriving during the save
    // returns here.
    if (_saving) co_return;
    _saving = true;
    emit changed();

    // The sheet may close and delete this controller while the database calls are awaited; the
    // QPointer shows that afterwards.
    QPointer<SkillConfigSheetController> self(this);
    // Snapshots are taken before the await, so edits made during the save do not change what is
    // written.
    const QStringList tags = _tags;
    const QString id = _entry.id();
    std::optional<Entry> written;
    std::optional<QString> failure;
    try {
        // The sheet changes only the tags: everything else comes from the note as stored now, so
        // what the pipeline or a sync wrote while the sheet was open is kept.
        const std::optional<Entry> stored = co_await DatabaseService::instance().getEntryById(id);
        // A note that has been deleted throws, taking the failure path with this text as its
        // message.
        if (!stored) throw std::runtime_error("the note is no longer stored");
        const Entry copy = stored->copyWith({.updatedAt = Timestamp::nowLocal(), .tags = tags});
        co_await DatabaseService::instance().updateEntry(copy);
        written = copy;
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // When the sheet is gone nothing is emitted, and _saving stays set on a controller that no one
    // shows.
    if (!self || !self->shown()) co_return;
    // After a success _saving stays true; the saved signal closes the sheet with the spinner still
    // showing.
    if (written) {
        emit saved(*written);
        co_return;
    }
    // On failure the flag is cleared, so changed brings the Save button back for a retry.
    _saving = false;
    emit changed();
    emit message(MessageBar{.text = QStringLiteral("Failed to save: ") + *failure,
                            .look = MessageBar::Look::error,
                            .duration = 4000ms});
}
