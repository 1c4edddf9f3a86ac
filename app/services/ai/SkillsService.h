#pragma once
// Loads skills from their notes, runs one over one or several notes through the model, and applies
// its output to a note (append, replace, new note, tags) with an undo for the two that overwrite text.
// Running and applying are separate steps: screens show the raw output and apply what the user picks.

#include "models/Entry.h"
#include "models/Skill.h"
#include "models/SkillResult.h"
#include "platform/Async.h"
#include "services/ai/OnDeviceAiService.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// Puts back what an apply overwrote.
using SkillUndo = std::function<QCoro::Task<void>()>;

struct AppliedSkill {
    SkillResult result;
    std::optional<SkillUndo> undo;
};

struct ParsedTags {
    QStringList tags;
    QStringList categories;
};

class SkillsService {
public:
    static SkillsService& instance();
    SkillsService() = default;
    SkillsService(const SkillsService&) = delete;
    SkillsService& operator=(const SkillsService&) = delete;

    // Set by the screen that runs or creates skills, each assignment replacing the last; called with
    // every note this service changes or creates.
    std::function<void(const Entry&)> onEntryUpdated;
    std::function<void(const Entry&)> onEntryCreated;

    // Skill notes not in the trash (archived ones included), read afresh from their files.
    QCoro::Task<QList<Skill>> loadSkills();
    QCoro::Task<QList<Skill>> loadAutoTriggeredSkills(SkillTriggerType trigger);

    // The model's raw answer for the skill over the notes; never throws.
    QCoro::Task<AiTextResult> executeSkillRaw(Skill skill, QList<Entry> notes);
    // "tags:" and "categories:" lines of an answer.
    static ParsedTags parseTagsOutput(const QString& output);
    // The same lines held to the model's list bounds (OnDeviceAiService::boundedList): what a tags
    // skill may add to a note.
    static ParsedTags tagsFromAnswer(const QString& output);

    // Applies an output as `outputType` (which may differ from the skill's own); never throws. The undo
    // is offered after append and replace, and only when the earlier content was saved first.
    QCoro::Task<AppliedSkill> applySkillResult(Skill skill, Entry note, QString output,
                                               SkillOutputType outputType);

    QCoro::Task<Skill> createSkillFromEntry(Entry note, QString name);
    QCoro::Task<Entry> createBlankSkillEntry(QString name);
    QCoro::Task<void> deleteSkill(QString entryId);

    // Inserts the built-in skills when no live note carries "skill-builtin"; never fails.
    QCoro::Task<void> seedBuiltInSkills();
    // Deletes every note tagged exactly "skill-builtin" (trashed copies too) and inserts the ten anew.
    QCoro::Task<int> reseedBuiltInSkills();

    // The first `limit` UTF-16 units followed by "..." when the text is longer (never half a pair).
    static QString cutWithEllipsis(const QString& text, qsizetype limit);
    // "2024-05-01 14:03:22.123", three more digits for microseconds, Z for UTC.
    static QString promptDate(const Timestamp& t);

private:
    QCoro::Task<AiTextResult> _runSkill(Skill skill, QList<Entry> notes);
    QCoro::Task<AppliedSkill> _applyText(Skill skill, Entry note, QString output, bool append);
    QCoro::Task<AppliedSkill> _applyNewNote(Skill skill, Entry note, QString output);
    QCoro::Task<AppliedSkill> _applyTags(Entry note, QString output);
    QCoro::Task<void> _undoApply(QString entryId, QString savedContent, QString skillName);
    // Writes the ten built-in notes, each over a note of the same id when there is one.
    QCoro::Task<void> _storeBuiltIns();
};
