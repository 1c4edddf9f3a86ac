#include "TopicDigestController.h"

#include "ReviewText.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"

#include <QPointer>

#include <stdexcept>

using namespace std::chrono_literals;

TopicDigestController::TopicDigestController(QString topic, QObject* parent)
    : QObject(parent)
    , _topic(std::move(topic)) {}

QCoro::Task<void> TopicDigestController::load() {
    QPointer<TopicDigestController> self(this);
    const std::vector<Entry> rows = co_await DatabaseService::instance().getEntriesByTopic(_topic);
    if (!self || !self->_shown) co_return;
    _entries = QList<Entry>(rows.begin(), rows.end());
    emit changed();
}

QString TopicDigestController::statisticsLine() const {
    return _entries ? ReviewText::digestStatistics(*_entries) : QString();
}

QCoro::Task<QList<Entry>> TopicDigestController::_wholeNotes(QList<Entry> listed) {
    QList<Entry> whole;
    whole.reserve(listed.size());
    for (const Entry& e : listed)
        if (std::optional<Entry> stored = co_await EntryProvider::instance().getEntryById(e.id()))
            whole.append(std::move(*stored));
    co_return whole;
}

QCoro::Task<void> TopicDigestController::summarize() {
    if (!_entries || _running) co_return;
    QPointer<TopicDigestController> self(this);
    const QList<Skill> all = co_await SkillsService::instance().loadSkills();
    if (!self || !self->_shown) co_return;
    QList<Skill> multi;
    for (const Skill& s : all)
        if (s.inputType() == SkillInputType::multi) multi.append(s);
    if (multi.isEmpty()) {
        MessageBar bar;
        bar.text = QStringLiteral("No multi-note skills found.");
        bar.duration = 3000ms;
        if (message) message(bar);
        co_return;
    }
    std::optional<Skill> chosen;
    if (multi.size() == 1) {
        chosen = multi.first();
    } else if (pickSkill) {
        chosen = co_await pickSkill(multi, int(_entries->size()));
    }
    if (!chosen || !self || !self->_shown) co_return;

    _running = true;
    emit changed();
    const QList<Entry> listed = *_entries;
    const QList<Entry> notes = co_await _wholeNotes(listed);
    const AiTextResult result = co_await SkillsService::instance().executeSkillRaw(*chosen, notes);
    if (!self || !self->_shown) co_return;
    _running = false;
    emit changed();

    if (result.text && !result.text->isEmpty() && !result.error) {
        // The digest goes before the result sheet opens, and this controller may go with it: keep
        // what the rest needs.
        const auto show = showResult;
        const Skill skill = *chosen;
        const Entry listedFirst = listed.first();
        const ApplyAction apply = [skill, listedFirst](QString text, SkillOutputType type) {
            return applyToFirstNote(skill, listedFirst, std::move(text), type);
        };
        const QString output = *result.text;
        if (closeSheet) closeSheet();
        if (show) co_await show(output, skill.name(), apply);
        co_return;
    }
    MessageBar bar;
    bar.text = QStringLiteral("Skill failed: ") + result.error.value_or(QStringLiteral("empty result"));
    bar.look = MessageBar::Look::error;
    bar.duration = 4000ms;
    if (message) message(bar);
}

QCoro::Task<void> TopicDigestController::applyToFirstNote(Skill skill, Entry listedFirst, QString text,
                                                          SkillOutputType type) {
    const std::optional<Entry> stored = co_await EntryProvider::instance().getEntryById(listedFirst.id());
    // The list holds the index's reduced copies; writing one of those would cut the stored note.
    if (!stored) throw std::runtime_error("The first note of this topic is gone; nothing was changed.");
    const AppliedSkill applied =
        co_await SkillsService::instance().applySkillResult(skill, *stored, text, type);
    if (!applied.result.success)
        throw std::runtime_error(
            (QStringLiteral("Exception: ") + applied.result.error.value_or(QStringLiteral("Apply failed")))
                .toStdString());
}
