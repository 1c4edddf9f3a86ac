#include "EntryDetailController.h"

#include "platform/Async.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/EntryProvider.h"

#include <QPointer>

namespace {
const QString kTag = QStringLiteral("EntryDetailScreen");

EntryProvider& provider() {
    return EntryProvider::instance();
}

void reloadVisibleNotes(const Entry&) {
    detach(provider().loadEntries(), kTag);
}
} // namespace

// The sheet may call its action after this screen has gone; then nothing is applied.
QCoro::Task<void> EntryDetailController::_applyThrough(QPointer<EntryDetailController> self, Skill skill,
                                                       QString text, SkillOutputType type) {
    if (self) co_await self->_applyOutput(std::move(skill), std::move(text), type);
}

void EntryDetailController::_setSkillCallbacks() {
    // Never this screen: the callbacks outlive it until the next screen sets them.
    SkillsService::instance().onEntryUpdated = &reloadVisibleNotes;
    SkillsService::instance().onEntryCreated = &reloadVisibleNotes;
}

QCoro::Task<QList<Skill>> EntryDetailController::singleInputSkills() {
    const QList<Skill> all = co_await SkillsService::instance().loadSkills();
    QList<Skill> kept;
    for (const Skill& s : all)
        if (s.inputType() == SkillInputType::single) kept << s;
    co_return kept;
}

QCoro::Task<void> EntryDetailController::runSkill(Skill skill) {
    const auto alive = _lifetime.watch();
    if (!_entry) co_return;
    _setSkillCallbacks();
    _host.showProgress(QStringLiteral("Running \"%1\"…").arg(skill.name()));
    QList<Entry> notes{*_entry};
    const AiTextResult output = co_await SkillsService::instance().executeSkillRaw(skill, notes);
    if (!alive.alive()) co_return;
    _host.hideProgress();
    if (output.text && !output.error) {
        _closeAfterSheet = false;
        ApplyAction apply = [self = QPointer<EntryDetailController>(this), skill](QString text,
                                                                                  SkillOutputType type) {
            return _applyThrough(self, skill, std::move(text), type);
        };
        co_await _host.showResultSheet(skill.outputType(), std::move(apply), *output.text, skill.name());
        // The sheet has closed by now; only then may this screen close, so no other screen on top
        // is closed in its place.
        if (alive.alive() && std::exchange(_closeAfterSheet, false)) _host.close(std::nullopt);
        co_return;
    }
    const QString error =
        output.error && !output.error->isEmpty() ? *output.error : QStringLiteral("empty result");
    _message(QStringLiteral("Skill failed: ") + error, MessageBar::Look::error, std::chrono::seconds(4));
}

QCoro::Task<void> EntryDetailController::_applyOutput(Skill skill, QString text, SkillOutputType type) {
    const auto alive = _lifetime.watch();
    // Applied to the note as stored now: the run took a while and the pipeline may have saved it.
    std::optional<Entry> fresh = co_await provider().getEntryById(_entryId);
    if (!fresh) throw std::runtime_error("Exception: this note no longer exists");
    const AppliedSkill applied =
        co_await SkillsService::instance().applySkillResult(skill, *fresh, text, type);
    if (!applied.result.success) {
        const QString error = applied.result.error.value_or(QStringLiteral("Apply failed"));
        throw std::runtime_error(("Exception: " + error).toStdString());
    }
    if (!alive.alive()) co_return;
    if (applied.result.isNewNote) {
        // The new note shows in the home list; there is nothing to undo it with.
        _closeAfterSheet = true;
        co_return;
    }
    if (!applied.undo) co_return;
    MessageBar bar;
    bar.text = skill.name() + QStringLiteral(" applied");
    bar.look = MessageBar::Look::floating;
    bar.actionLabel = QStringLiteral("Undo");
    SkillUndo undo = *applied.undo;
    bar.action = [undo] {
        detach(
            [](SkillUndo u) -> QCoro::Task<void> {
                co_await u();
                co_await provider().loadEntries();
            }(undo),
            kTag);
    };
    if (_host.showMessage) _host.showMessage(std::move(bar));
}

QCoro::Task<void> EntryDetailController::convertToSkill(QString typedName) {
    const auto alive = _lifetime.watch();
    SkillsService::instance().onEntryUpdated = &reloadVisibleNotes;
    const QString trimmed = typedName.trimmed();
    const QString name = trimmed.isEmpty() ? QStringLiteral("Custom Skill") : trimmed;
    std::optional<Entry> fresh = co_await provider().getEntryById(_entryId);
    if (!fresh || !alive.alive()) co_return;
    const Skill skill = co_await SkillsService::instance().createSkillFromEntry(*fresh, name);
    if (!alive.alive()) co_return;
    _message(QStringLiteral("Skill \"%1\" created").arg(skill.name()), MessageBar::Look::plain,
             std::chrono::seconds(2));
}
