#include "SkillsScreenController.h"
#include "widgets/SkillOutputLabel.h"

#include "platform/Async.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/EntryProvider.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("SkillsScreen");
}

SkillsScreenController::SkillsScreenController(QObject* parent)
    : QObject(parent) {}

QCoro::Task<void> SkillsScreenController::_load() {
    if (!_shown) co_return;
    QPointer<SkillsScreenController> self(this);
    _isLoading = true;
    emit changed();
    std::optional<QString> error;
    QList<Skill> skills;
    try {
        skills = co_await SkillsService::instance().loadSkills();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self || !self->_shown) co_return;
    // A failed load keeps the list it had, and says so where the list would be: the empty state
    // over a failure would tell the person their skills are gone.
    _loadError = error;
    if (!error) _skills = std::move(skills);
    _isLoading = false;
    emit changed();
}

void SkillsScreenController::_fail(const QString& what, const std::exception& e) {
    MessageBar bar;
    bar.text = what + QString::fromUtf8(e.what());
    bar.look = MessageBar::Look::error;
    if (message) message(bar);
}

QCoro::Task<void> SkillsScreenController::_createSkill() {
    if (!askName) co_return;
    QPointer<SkillsScreenController> self(this);
    const std::optional<QString> typed = co_await askName();
    if (!typed || !self || !self->_shown) co_return;
    const QString trimmed = typed->trimmed();
    const QString name = trimmed.isEmpty() ? QStringLiteral("New Skill") : trimmed;
    SkillsService::instance().onEntryCreated = [](const Entry&) {
        detach(EntryProvider::instance().loadEntries(), kTag);
    };
    std::optional<Entry> created;
    try {
        created = co_await SkillsService::instance().createBlankSkillEntry(name);
    } catch (const std::exception& e) {
        if (self && self->_shown) _fail(QStringLiteral("Could not create the skill: "), e);
        co_return;
    }
    if (!self || !self->_shown) co_return;
    if (openEditor) co_await openEditor(*created);
    if (!self || !self->_shown) co_return;
    co_await _load();
}

QCoro::Task<void> SkillsScreenController::_editSkill(Skill skill) {
    QPointer<SkillsScreenController> self(this);
    const std::optional<Entry> note = co_await EntryProvider::instance().getEntryById(skill.entryId());
    if (!note || !self || !self->_shown || !openEditor) co_return;
    co_await openEditor(*note);
    if (!self || !self->_shown) co_return;
    co_await _load();
}

QCoro::Task<void> SkillsScreenController::_deleteSkill(Skill skill) {
    if (!confirmDelete) co_return;
    QPointer<SkillsScreenController> self(this);
    const QString quoted = QLatin1Char('"') + skill.name() + QLatin1Char('"');
    const bool confirmed = co_await confirmDelete(
        QStringLiteral("Delete skill?"),
        quoted + QStringLiteral(" will be moved to trash. You can restore it from there."));
    if (!confirmed || !self || !self->_shown) co_return;
    try {
        co_await SkillsService::instance().deleteSkill(skill.entryId());
    } catch (const std::exception& e) {
        if (self && self->_shown) _fail(QStringLiteral("Could not delete the skill: "), e);
        co_return;
    }
    if (!self || !self->_shown) co_return;
    MessageBar bar;
    bar.text = quoted + QStringLiteral(" moved to trash");
    bar.duration = 3000ms;
    if (message) message(bar);
    co_await _load();
}
