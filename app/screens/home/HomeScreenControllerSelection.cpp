// Selecting notes and running a multi-note skill over them: the run works on the notes read whole,
// and the output is applied to the topmost of them as stored at that moment.
#include "HomeScreenController.h"

#include "platform/Async.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/EntryProvider.h"

#include <QPointer>

#include <stdexcept>

namespace {
const QString kTag = QStringLiteral("HomeScreen");
}

// Switches selection mode on with this note as a member; one changed() signal lets the view redraw
// both the mode and the ticks.
void HomeScreenController::_enterMultiSelectMode(const QString& id) {
    _isMultiSelectMode = true;
    _selectedIds.insert(id);
    emit changed();
}

// A second toggle of the same id removes it, and removing the last one also leaves the mode, so
// the mode never stays on with nothing selected. Adding does not switch the mode on; only
// _enterMultiSelectMode does. Example: in the mode with {a}, toggling b gives {a,b}, and toggling
// a and then b gives {} with the mode off.
void HomeScreenController::_toggleEntrySelection(const QString& id) {
    if (_selectedIds.remove(id)) {
        if (_selectedIds.isEmpty()) _isMultiSelectMode = false;
    } else {
        _selectedIds.insert(id);
    }
    emit changed();
}

// The mode and the ids are cleared together; _runMultiSkill calls this once a skill is chosen, so
// the list leaves selection while the skill runs.
void HomeScreenController::_exitMultiSelectMode() {
    _isMultiSelectMode = false;
    _selectedIds.clear();
    emit changed();
}

// The plural suffix follows the count: 1 gives "1 note selected", while 0 or 3 give "0 notes
// selected" and "3 notes selected".
QString HomeScreenController::selectionCountText() const {
    const qsizetype n = _selectedIds.size();
    return QStringLiteral("%1 note%2 selected").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

void HomeScreenController::_showSkillFailure(const QString& text) {
    MessageBar bar;
    bar.text = text;
    bar.look = MessageBar::Look::error;
    bar.duration = MessageBar::kDefaultDuration;
    emit message(bar, false);
}

// Gathers the selected notes, loads the skills and keeps those taking multiple notes, lets the
// person pick one, reads each note whole, runs the skill, and hands the text to showSkillResult
// with an apply closure aimed at the first id. The controller or its screen can go away at any
// await, so self and _shown are checked before the steps that touch the UI.
QCoro::Task<void> HomeScreenController::_runMultiSkill() {
    // The QPointer becomes null if the controller is deleted while this coroutine is suspended.
    QPointer<HomeScreenController> self(this);
    EntryProvider* provider = _entryProvider;
    if (!provider) co_return;
    // Selected notes the list no longer shows (after a search) are not sent.
    QStringList ids;
    // The ids follow the provider's list order, not the order of selection. Example: the list
    // shows c, a, b and {a, b} is selected, giving [a, b], so a becomes the target.
    for (const Entry& e : provider->entries())
        if (_selectedIds.contains(e.id())) ids << e.id();
    if (ids.isEmpty()) co_return;
    // Counts only the notes still shown; it titles the picker and the progress text.
    const int n = int(ids.size());

    const QList<Skill> all = co_await SkillsService::instance().loadSkills();
    QList<Skill> skills;
    for (const Skill& s : all)
        if (s.inputType() == SkillInputType::multi) skills << s;
    if (!self || !self->_shown) co_return;
    if (skills.isEmpty()) {
        MessageBar bar;
        bar.text = QStringLiteral("No multi-note skills found. Create one by converting a note to a skill "
                                  "with {{content}} placeholder.");
        emit message(bar, false);
        co_return;
    }
    // Without a picker callback the run ends quietly.
    if (!pickSkill) co_return;
    const std::optional<Skill> chosen = co_await pickSkill(skills, n);
    if (!self || !self->_shown || !chosen) co_return;
    const Skill skill = *chosen;

    _exitMultiSelectMode();
    auto& service = SkillsService::instance();
    // These hooks on the shared service are replaced on every run; they keep the provider's
    // in-memory copies in step with what the skill writes.
    service.onEntryUpdated = [provider](const Entry& e) { provider->refreshEntryInMemory(e); };
    service.onEntryCreated = [provider](const Entry& e) { provider->refreshEntryInMemory(e); };
    if (showProgress)
        showProgress(QStringLiteral("Running \"%1\" on %2 notes\u2026").arg(skill.name()).arg(n));

    // The list holds index copies, cut at 500 characters: the skill reads the notes as stored.
    QList<Entry> notes;
    // A note that can no longer be read is skipped, so the skill may get fewer notes than n.
    for (const QString& id : ids)
        if (std::optional<Entry> whole = co_await provider->getEntryById(id)) notes << *whole;
    const AiTextResult result = co_await service.executeSkillRaw(skill, notes);
    if (!self || !self->_shown) co_return;
    if (closeProgress) closeProgress();
    // A missing text or an error both count as failure; the service's error text is shown when
    // there is one, otherwise "empty result".
    if (!result.text || result.error) {
        _showSkillFailure(QStringLiteral("Skill failed: ") +
                          result.error.value_or(QStringLiteral("empty result")));
        co_return;
    }
    if (!showSkillResult) co_return;
    const QString targetId = ids.first();
    // Not a coroutine itself: the run lives in the task it returns, never in this closure.
    SkillApply apply = [self, skill, targetId](QString text, SkillOutputType type) {
        // Throwing lets whoever calls apply see the failure even though the controller is gone.
        if (!self) throw std::runtime_error("Apply failed");
        return self->_applySkillOutput(skill, targetId, text, type);
    };
    // Waits until the result view is done; apply may be called from it any number of times.
    co_await showSkillResult(skill.outputType(), apply, *result.text, skill.name());
}

// Applies the output to a freshly read target note. Every failure is thrown back to the caller of
// apply. On success, if the service returned an undo, a floating bar offers it.
QCoro::Task<void> HomeScreenController::_applySkillOutput(Skill skill, QString targetId, QString text,
                                                          SkillOutputType type) {
    QPointer<HomeScreenController> self(this);
    EntryProvider* provider = _entryProvider;
    // Read afresh: the note may have changed while the person read the output.
    std::optional<Entry> target;
    // With no provider the target stays empty and the apply fails.
    if (provider) target = co_await provider->getEntryById(targetId);
    if (!target) throw std::runtime_error("Apply failed");
    AppliedSkill applied = co_await SkillsService::instance().applySkillResult(skill, *target, text, type);
    if (!applied.result.success)
        throw std::runtime_error(applied.result.error.value_or(QStringLiteral("Apply failed")).toStdString());
    // A result that has no undo, or arrives after the screen has gone, is applied with no bar.
    if (!self || !self->_shown || !applied.undo) co_return;
    MessageBar bar;
    bar.text = QStringLiteral("%1 applied").arg(skill.name());
    bar.look = MessageBar::Look::floating;
    bar.actionLabel = QStringLiteral("Undo");
    const SkillUndo undo = *applied.undo;
    // The closure holds copies of the undo and the provider, not the controller.
    bar.action = [undo, provider]() {
        detach(
            [](SkillUndo u, EntryProvider* p) -> QCoro::Task<void> {
                co_await u();
                // The list is reloaded so it shows the note as it was restored.
                co_await p->loadEntries();
            }(undo, provider),
            kTag);
    };
    emit message(bar, false);
}
