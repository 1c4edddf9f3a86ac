// Loading skills, applying their output with undo, and the skill notes themselves.

#include "SkillsService.h"

#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/store/VersioningService.h"
#include "utils/AppLogger.h"

#include <QCoroFuture>
#include <QDir>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const QString kTag = QStringLiteral("SkillsService");
const QString kSkillTag = QStringLiteral("skill");
const QString kBuiltInTag = QStringLiteral("skill-builtin");

void skillsLog(const QString& message) {
    AppLogger::instance().info(kTag, message);
}

// Tags appended after the note's own, first occurrence kept, order kept.
QStringList merged(const QStringList& own, const QStringList& more) {
    QStringList out = own;
    QSet<QString> seen(own.begin(), own.end());
    for (const QString& t : more) {
        if (seen.contains(t)) continue;
        seen.insert(t);
        out << t;
    }
    return out;
}
} // namespace

QCoro::Task<QList<Skill>> SkillsService::loadSkills() {
    // The index matches "skill" anywhere in the tag text; only the file's exact tag makes a skill.
    const std::vector<Entry> rows = co_await DatabaseService::instance().getEntriesByTag(kSkillTag);
    QList<Skill> skills;
    for (const Entry& row : rows) {
        if (!row.filename() || row.filename()->isEmpty()) continue;
        const QString rel = *row.filename();
        // One damaged skill file costs only that skill: every skill menu and the tag executor load
        // through here.
        const MarkdownStorageService::ReadResult read =
            co_await MarkdownStorageService::instance().readEntryChecked(rel);
        if (read.status == MarkdownStorageService::ReadResult::Status::Unreadable)
            AppLogger::instance().warning(kTag, QStringLiteral("Skipped unreadable skill file ") + rel,
                                          read.error);
        const std::optional<Entry>& note = read.entry;
        if (!note || !note->tags().contains(kSkillTag)) continue;
        skills.append(Skill::fromEntry(*note));
    }
    skillsLog(QStringLiteral("Loaded %1 skills").arg(skills.size()));
    co_return skills;
}

QCoro::Task<QList<Skill>> SkillsService::loadAutoTriggeredSkills(SkillTriggerType trigger) {
    const QList<Skill> all = co_await loadSkills();
    QList<Skill> triggered;
    for (const Skill& s : all)
        if (s.triggers().contains(trigger)) triggered.append(s);
    co_return triggered;
}

QCoro::Task<AppliedSkill> SkillsService::applySkillResult(Skill skill, Entry note, QString output,
                                                          SkillOutputType outputType) {
    skillsLog(QStringLiteral("Applying skill \"%1\" with outputType=%2").arg(skill.name(), name(outputType)));
    QString error;
    try {
        if (outputType == SkillOutputType::append || outputType == SkillOutputType::replace) {
            AppliedSkill applied =
                co_await _applyText(skill, note, output, outputType == SkillOutputType::append);
            co_return applied;
        }
        if (outputType == SkillOutputType::newNote) {
            AppliedSkill applied = co_await _applyNewNote(skill, note, output);
            co_return applied;
        }
        AppliedSkill applied = co_await _applyTags(note, output);
        co_return applied;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    skillsLog(QStringLiteral("applySkillResult error: ") + error);
    co_return AppliedSkill{SkillResult::failure(QStringLiteral("Apply failed: ") + error), std::nullopt};
}

QCoro::Task<AppliedSkill> SkillsService::_applyText(Skill skill, Entry note, QString output, bool append) {
    // What the undo puts back is what this apply saved, fixed now: later versions of the note (another
    // apply, an edit) must not change it.
    const QString savedContent = note.content();
    const QString reason = QStringLiteral("Before %1 skill").arg(skill.name());
    const bool saved = co_await VersioningService::instance().saveVersion(note, reason);
    const QString content = append ? note.content() + QStringLiteral("\n\n---\n\n**") + skill.name() +
                                         QStringLiteral("**\n\n") + output
                                   : output;
    const Entry updated = note.copyWith({.content = content, .updatedAt = Timestamp::nowLocal()});
    co_await DatabaseService::instance().updateEntry(updated);
    if (onEntryUpdated) onEntryUpdated(updated);

    AppliedSkill applied{SkillResult{true, std::nullopt, updated, false}, std::nullopt};
    if (saved) {
        const QString entryId = note.id();
        const QString skillName = skill.name();
        // A plain lambda handing copies to a member coroutine: the coroutine must not depend on the
        // lambda object staying alive.
        applied.undo = [this, entryId, savedContent, skillName]() {
            return _undoApply(entryId, savedContent, skillName);
        };
    }
    co_return applied;
}

QCoro::Task<AppliedSkill> SkillsService::_applyNewNote(Skill skill, Entry note, QString output) {
    QString derivedTag = skill.name().toLower();
    derivedTag.replace(QLatin1Char(' '), QLatin1Char('-'));
    const Entry created(output, {.tags = note.tags() + QStringList{derivedTag}});
    co_await DatabaseService::instance().insertEntry(created);
    if (onEntryCreated) onEntryCreated(created);
    AppliedSkill applied{SkillResult{true, std::nullopt, created, true}, std::nullopt};
    co_return applied;
}

QCoro::Task<AppliedSkill> SkillsService::_applyTags(Entry note, QString output) {
    const ParsedTags parsed = tagsFromAnswer(output);
    const QStringList tags = merged(note.tags(), parsed.tags);
    const QStringList categories = merged(note.categories(), parsed.categories).mid(0, 3);
    const Entry updated =
        note.copyWith({.updatedAt = Timestamp::nowLocal(), .tags = tags, .categories = categories});
    co_await DatabaseService::instance().updateEntry(updated);
    if (onEntryUpdated) onEntryUpdated(updated);
    AppliedSkill applied{SkillResult{true, std::nullopt, updated, false}, std::nullopt};
    co_return applied;
}

QCoro::Task<void> SkillsService::_undoApply(QString entryId, QString savedContent, QString skillName) {
    // The note as it is now, not as it was handed to the apply: only its content goes back, and a note
    // that is gone or in the trash is left alone.
    const std::optional<Entry> current = co_await DatabaseService::instance().getEntryById(entryId);
    if (!current || current->isDeleted()) co_return;
    const Entry restored = current->copyWith({.content = savedContent, .updatedAt = Timestamp::nowLocal()});
    co_await DatabaseService::instance().updateEntry(restored);
    if (onEntryUpdated) onEntryUpdated(restored);
    skillsLog(QStringLiteral("Undid skill \"%1\" on %2").arg(skillName, entryId));
}

QCoro::Task<Skill> SkillsService::createSkillFromEntry(Entry note, QString name) {
    QString content = note.content();
    if (!content.trimmed().startsWith(QLatin1Char('#')))
        content = QStringLiteral("# ") + name + QStringLiteral("\n\n") + content;
    if (!content.contains(QStringLiteral("{{content}}"))) content += QStringLiteral("\n\n{{content}}");
    QStringList tags = note.tags();
    if (!tags.contains(kSkillTag)) tags << kSkillTag;

    const Entry stored =
        note.copyWith({.content = content, .updatedAt = Timestamp::nowLocal(), .tags = tags});
    co_await DatabaseService::instance().updateEntry(stored);
    if (onEntryUpdated) onEntryUpdated(stored);
    const Skill skill = Skill::fromEntry(stored);
    skillsLog(QStringLiteral("Converted entry %1 to skill \"%2\"").arg(stored.id().left(8), skill.name()));
    co_return skill;
}

QCoro::Task<Entry> SkillsService::createBlankSkillEntry(QString name) {
    const Entry note(
        QStringLiteral("# ") + name +
            QStringLiteral("\n\n> Describe what this skill does.\n\nWrite your prompt template here. Use "
                           "{{content}} where the note content should be inserted.\n\n{{content}}"),
        {.tags = QStringList{kSkillTag}, .isArchived = true});
    co_await DatabaseService::instance().insertEntry(note);
    if (onEntryCreated) onEntryCreated(note);
    co_return note;
}

QCoro::Task<void> SkillsService::deleteSkill(QString entryId) {
    const std::optional<Entry> note = co_await DatabaseService::instance().getEntryById(entryId);
    if (!note) co_return;
    co_await DatabaseService::instance().updateEntry(
        note->copyWith({.updatedAt = Timestamp::nowLocal(), .isDeleted = true}));
    skillsLog(QStringLiteral("Deleted skill %1").arg(entryId));
}

namespace {
// The notes of the skill files in the skills folder, by id, read on a worker. A built-in skill
// whose file is there but not in the index (a check that failed, a row lost) is that file, never a
// second copy.
QFuture<QHash<QString, Entry>> skillFilesById() {
    auto& store = MarkdownStorageService::instance();
    const QString skills = QStringLiteral("skills");
    const QStringList names =
        QDir(store.notesDir() + u'/' + skills).entryList({QStringLiteral("*.md")}, QDir::Files);
    // A new folder has none: the seeding goes on in this very turn, as it always did.
    if (names.isEmpty()) return QtFuture::makeReadyFuture(QHash<QString, Entry>());
    return QtConcurrent::run([&store, skills, names] {
        QHash<QString, Entry> found;
        for (const QString& name : names) {
            MarkdownStorageService::ReadResult read = store.readEntryFile(skills + u'/' + name);
            if (read.entry && !found.contains(read.entry->id())) found.insert(read.entry->id(), *read.entry);
        }
        return found;
    });
}
} // namespace

QCoro::Task<void> SkillsService::_storeBuiltIns() {
    auto& db = DatabaseService::instance();
    co_await MarkdownStorageService::instance().initialize();
    QFuture<QHash<QString, Entry>> reading = skillFilesById();
    const QHash<QString, Entry> files = co_await reading;
    // A named list, not a temporary: range-for temporaries do not survive a suspension under GCC 12.
    const QList<Entry> seeds = Skill::builtInSeedEntries();
    for (const Entry& seed : seeds) {
        // A note that already has this id (a trashed built-in, say) is rewritten where it is, so no
        // id ever ends up in two files.
        std::optional<Entry> existing = co_await db.getEntryById(seed.id());
        if (!existing && files.contains(seed.id())) {
            // Indexed as it is, with whatever edits it holds; only one in the trash is seeded anew.
            const Entry onDisk = files.value(seed.id());
            co_await db._updateIndex(onDisk);
            if (!onDisk.isDeleted()) continue;
            existing = onDisk;
        }
        if (existing) {
            const Entry inPlace = seed.copyWith({.filename = existing->filename()});
            co_await db.updateEntry(inPlace);
        } else {
            co_await db.insertEntry(seed);
        }
    }
}

QCoro::Task<void> SkillsService::seedBuiltInSkills() {
    try {
        const std::vector<Entry> existing = co_await DatabaseService::instance().getEntriesByTag(kBuiltInTag);
        if (!existing.empty()) co_return;
        skillsLog(QStringLiteral("Existing skills empty, seeding built-in skills"));
        co_await _storeBuiltIns();
        skillsLog(QStringLiteral("Built-in skills seeded"));
    } catch (const std::exception& e) {
        skillsLog(QStringLiteral("seedBuiltInSkills error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        skillsLog(QStringLiteral("seedBuiltInSkills error: unknown error"));
    }
}

QCoro::Task<int> SkillsService::reseedBuiltInSkills() {
    skillsLog(QStringLiteral("reseedBuiltInSkills !!!"));
    auto& db = DatabaseService::instance();
    // Only notes carrying the tag exactly, in the trash or not: "skill-builtin-draft" is someone's own.
    std::vector<Entry> candidates = co_await db.getEntriesByTag(kBuiltInTag);
    const std::vector<Entry> trashed = co_await db.getDeletedEntries();
    candidates.insert(candidates.end(), trashed.begin(), trashed.end());
    QStringList deleted;
    for (const Entry& e : candidates) {
        if (!e.tags().contains(kBuiltInTag) || deleted.contains(e.id())) continue;
        co_await db.deleteEntry(e.id());
        deleted << e.id();
    }
    skillsLog(QStringLiteral("Deleted %1 existing built-in skill(s)").arg(deleted.size()));
    co_await _storeBuiltIns();
    const int n = static_cast<int>(Skill::builtInSkillNotes().size());
    skillsLog(QStringLiteral("Reseeded %1 built-in skill(s)").arg(n));
    co_return n;
}
