// Tag and category generation with the auto-triggered skills it runs, and the shared ending of every
// flagged executor. Every save here is computed from the note as stored right before it, so an edit
// or a ticked checkbox made while the model was busy survives, and a note the user trashed or
// deleted meanwhile is left alone.

#include "AgentService.h"
#include "AppLifecycleService.h"
#include "EntryProcessingRules.h"
#include "EntryProvider.h"
#include "models/EntryLink.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "platform/Scheduler.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/ai/KnowledgeGraphService.h"
#include "services/ai/SkillsService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("EntryProvider");

QString errorText(std::exception_ptr e) {
    return describeException(std::move(e));
}

// Compares as sets with a size check, so order does not matter: merged ["b","a"] against old
// ["a","b"] counts as the same. Used to tell whether the merge changed the note's tags or
// categories.
bool sameMembers(const QStringList& merged, const QStringList& old) {
    if (merged.size() != old.size()) return false;
    const QSet<QString> members(merged.begin(), merged.end());
    for (const QString& v : old)
        if (!members.contains(v)) return false;
    return true;
}

// A note counts as gone when the index has no copy or the copy is in the trash; every step here
// stops on it.
bool isGone(const std::optional<Entry>& note) {
    return !note || note->isDeleted();
}

// What generateTags hands back: the lists may be empty while `error` holds the first failure text,
// and an empty error text is later treated as no error.
struct GeneratedTags {
    QStringList tags;
    QStringList categories;
    std::optional<QString> error;
};

// The model's tags and categories for the text: from the first of the run's tag skills when there
// is one, else from the model's own two prompts. An error the queue retries is thrown; any other
// comes back as the error.
QCoro::Task<GeneratedTags> generateTags(QString id, QString text, QList<Skill> tagSkills) {
    auto& lifecycle = AppLifecycleService::instance();
    GeneratedTags out;
    try {
        // With a tag skill, the note is read again after waiting for the foreground and the skill
        // runs on that copy rather than on `text`; a note gone meanwhile leaves both lists empty
        // and no error.
        if (!tagSkills.isEmpty()) {
            co_await lifecycle.waitForForeground();
            const std::optional<Entry> again = co_await DatabaseService::instance().getEntryById(id);
            if (!isGone(again)) {
                const QList<Entry> input{*again};
                const AiTextResult r =
                    co_await SkillsService::instance().executeSkillRaw(tagSkills.first(), input);
                out.error = r.error;
                if (r.text) {
                    const ParsedTags parsed = SkillsService::tagsFromAnswer(*r.text);
                    out.tags = parsed.tags;
                    out.categories = parsed.categories;
                }
            }
        } else {
            // Without a tag skill the model is asked twice, tags then categories, each after
            // waiting for the foreground and with a 1.5 s pause between; the tags' error wins when
            // both fail.
            auto& ai = OnDeviceAiService::instance();
            co_await lifecycle.waitForForeground();
            const AiListResult tags = co_await ai.generateTags(text);
            out.tags = tags.items;
            out.error = tags.error;
            co_await Scheduler::instance().sleep(1500ms);
            co_await lifecycle.waitForForeground();
            const AiListResult categories = co_await ai.generateCategories(text);
            out.categories = categories.items;
            if (!out.error) out.error = categories.error;
        }
    } catch (...) {
        const QString why = errorText(std::current_exception());
        if (EntryProcessingRules::isRetryableAiError(why)) throw;
        out.error = why;
    }
    co_return out;
}
} // namespace

bool EntryProvider::_isRetryableAiError(const QString& error) {
    return EntryProcessingRules::isRetryableAiError(error);
}

QStringList EntryProvider::_extractHashtags(const QString& text) {
    return EntryProcessingRules::extractHashtags(text);
}

// The flag is removed before `changed` fires, so listeners already see the note as no longer
// waiting; the sync check is started detached and not awaited. A null `pending` only skips the
// flag.
void EntryProvider::_finishExecutor(const QString& id, QSet<QString>* pending) {
    if (pending) pending->remove(id);
    notify();
    detach(_checkAndTriggerSync(id), kTag);
}

// Reads the note, extracts hashtags from `text`, loads the auto-triggered skills once, splits them
// into tag skills and the rest, asks the model, saves one merged result and only then runs the
// remaining skills. Retryable failures are held in `toQueue` and thrown after _finishExecutor, so
// the pending flag is cleared and listeners are told even when the task goes back to the queue.
QCoro::Task<void> EntryProvider::_executeTagGeneration(QString id, QString text, SkillTriggerType trigger) {
    Console::print(QStringLiteral("EntryProvider: Executing tag/category generation for ") + id);
    std::exception_ptr toQueue;
    try {
        const std::optional<Entry> note = co_await DatabaseService::instance().getEntryById(id);
        // A note missing or in the trash runs nothing but still reaches the shared ending below.
        if (!isGone(note)) {
            // The run's trace lines are stored with its result: one write of the note per run.
            QStringList trace{AgentService::stepLine(
                id, QStringLiteral("AgentService: Starting tag & category generation"))};
            // Hashtags come from the text the task was queued with, not from the note as read now.
            const QStringList hashtags = text.isEmpty() ? QStringList{} : _extractHashtags(text);
            GeneratedTags generated;
            // The skill notes are read once a run, for the tags and for the skills after them.
            QList<Skill> triggered;
            // A retryable load failure stops the whole run for the queue; any other sets the
            // error, which skips the model below yet still lets the hashtags be saved.
            try {
                triggered = co_await SkillsService::instance().loadAutoTriggeredSkills(trigger);
            } catch (...) {
                // Skills that cannot be loaded are this note's error, not the whole task's.
                const QString why = errorText(std::current_exception());
                if (_isRetryableAiError(why)) throw;
                generated.error = why;
            }
            QList<Skill> tagSkills, others;
            for (const Skill& s : triggered)
                (s.outputType() == SkillOutputType::tags ? tagSkills : others) << s;
            // Blank or white-space-only text asks the model nothing; the save below then merges
            // only the hashtags.
            if (!text.trimmed().isEmpty() && !generated.error)
                generated = co_await generateTags(id, text, tagSkills);
            // A non-retryable model error is shown to the user in its user-facing form and does
            // not stop the save.
            if (generated.error && !generated.error->isEmpty()) {
                if (_isRetryableAiError(*generated.error))
                    throw std::runtime_error(generated.error->toStdString());
                _setError(EntryProcessingRules::userFacingAiError(*generated.error));
            }
            // The other skills run only when the save found the note still there.
            if (co_await _saveGeneratedTags(id, hashtags, generated.tags, generated.categories, trace))
                co_await _runAutoTriggeredSkills(id, others);
        }
        Console::print(QStringLiteral("EntryProvider: Tag/category generation complete for ") + id);
    } catch (...) {
        const QString why = errorText(std::current_exception());
        if (_isRetryableAiError(why)) {
            toQueue = std::current_exception();
        } else {
            Console::print(QStringLiteral("EntryProvider: Tag generation failed for %1: %2").arg(id, why));
            _setError(QStringLiteral("Failed to generate tags: ") + why);
        }
    }
    _finishExecutor(id, &_pendingTagGeneration);
    if (toQueue) std::rethrow_exception(toQueue);
}

// Computes the merge against the stored note through _saveProcessingResult. The related-note
// candidates are the live notes of the visible list, so notes not loaded there are never linked
// from here. `changed` is written by the merge and read after the save.
QCoro::Task<bool> EntryProvider::_saveGeneratedTags(QString id, QStringList hashtags, QStringList newTags,
                                                    QStringList newCategories, QStringList trace) {
    QList<Entry> others;
    for (const Entry& e : _entries)
        if (!e.isDeleted() && !e.isArchived()) others << e;
    bool changed = false;
    // The merge is made on the note as stored now, not as it was before the model ran.
    const std::function<Entry(const Entry&)> merge = [&](const Entry& fresh) {
        const EntryProcessingRules::TagMerge m =
            EntryProcessingRules::mergeTags(fresh.tags(), hashtags, newTags, fresh.categories(),
                                            newCategories, fresh.hasAudio(), !fresh.images().isEmpty());
        changed = !sameMembers(m.tags, fresh.tags()) || !sameMembers(m.categories, fresh.categories());
        QStringList lines = trace;
        // When the sets are the same, only the trace lines are added and links stay as stored.
        if (!changed) return fresh.copyWith({.agentTrace = AgentService::extendedTrace(fresh.agentTrace(), lines)});

        lines << AgentService::stepLine(id, QStringLiteral("AgentService: Tags [%1] · Categories [%2]")
                                                .arg(m.tags.join(QStringLiteral(", ")),
                                                     m.categories.join(QStringLiteral(", "))));
        Entry next = fresh.copyWith({.tags = m.tags, .categories = m.categories});
        // relatedLinks may give nothing, which keeps the note's links as they are.
        if (const auto links = KnowledgeGraphService::instance().relatedLinks(next, others))
            next = next.copyWith({.links = *links});
        const auto related = std::count_if(next.links().begin(), next.links().end(), [](const LinkData& l) {
            return KnowledgeGraphService::isCrossNoteLink(l);
        });
        if (related > 0)
            lines << AgentService::stepLine(
                id, QStringLiteral("AgentService: Relationship agent found %1 related note(s)").arg(related));
        return next.copyWith({.agentTrace = AgentService::extendedTrace(fresh.agentTrace(), lines)});
    };
    const std::optional<Entry> saved = co_await _saveProcessingResult(id, merge);
    if (!saved) {
        Console::print(QStringLiteral("EntryProvider: Note %1 is gone, tags not saved").arg(id));
        co_return false;
    }
    // Only a run that changed tags or categories is recorded in _changedByProcessing.
    if (changed) _changedByProcessing.insert(id);
    co_return true;
}

// Runs the given skills one after another on the same note, each on the freshest copy it can get:
// the note file when it reads, otherwise the last known copy. A retryable model error ends the
// loop and is thrown to the queue; other failures are only logged.
QCoro::Task<void> EntryProvider::_runAutoTriggeredSkills(QString id, QList<Skill> toRun) {
    auto& skills = SkillsService::instance();
    auto& db = DatabaseService::instance();
    if (toRun.isEmpty()) co_return;

    std::exception_ptr toQueue;
    try {
        std::optional<Entry> current = co_await db.getEntryById(id);
        if (isGone(current)) co_return;
        for (const Skill& skill : toRun) {
            Entry input = *current;
            if (current->filename() && !current->filename()->isEmpty()) {
                try {
                    if (auto fromFile =
                            co_await MarkdownStorageService::instance().readEntry(*current->filename()))
                        input = *fromFile;
                } catch (const std::exception&) {
                    // An unreadable file: the note as last read stands in.
                }
            }
            co_await AppLifecycleService::instance().waitForForeground();
            const QList<Entry> inputs{input};
            const AiTextResult r = co_await skills.executeSkillRaw(skill, inputs);
            // A retryable error stops the remaining skills as well.
            if (r.error && _isRetryableAiError(*r.error)) throw std::runtime_error(r.error->toStdString());
            // Any other error, or no text, skips just this skill.
            if (!r.text || r.error) continue;

            // The output lands on the note as stored after the model answered.
            const std::optional<Entry> fresh = co_await db.getEntryById(id);
            // The note went away while the model worked: its output and the later skills are
            // dropped.
            if (isGone(fresh)) break;
            const AppliedSkill applied =
                co_await skills.applySkillResult(skill, *fresh, *r.text, skill.outputType());
            // A result that replaced this note becomes the next skill's input and the list's copy;
            // a failure or a result written as a new note leaves the note as stored.
            if (applied.result.success && applied.result.entry && !applied.result.isNewNote) {
                _updateEntryInMemory(*applied.result.entry);
                current = *applied.result.entry;
            } else {
                current = *fresh;
            }
        }
    } catch (...) {
        const QString why = errorText(std::current_exception());
        if (_isRetryableAiError(why))
            toQueue = std::current_exception();
        else
            Console::print(
                QStringLiteral("EntryProvider: Auto-triggered skills failed for %1: %2").arg(id, why));
    }
    if (toQueue) std::rethrow_exception(toQueue);
}
