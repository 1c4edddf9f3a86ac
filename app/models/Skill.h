#pragma once
// A skill is a prompt template kept as an ordinary note: the tag "skill" marks it, further tags pick
// what happens to the model's output, and the note's whole Markdown content is the template.

#include "models/Entry.h"

#include <QList>
#include <QString>
#include <QStringList>

enum class SkillOutputType { append, replace, newNote, tags };
enum class SkillInputType { single, multi };
enum class SkillTriggerType { manual, onCreate, onUpdate };

QString name(SkillOutputType type);
QString name(SkillInputType type);
QString name(SkillTriggerType type);

// One of the skills the app seeds as notes.
struct BuiltInSkillNote {
    QString id;
    QStringList tags;
    QString content;
};

class Skill {
public:
    // Reads a skill from a note. The "skill" tag is not checked here; callers do.
    static Skill fromEntry(const Entry& entry) { return fromNote(entry.id(), entry.content(), entry.tags()); }
    static Skill fromNote(const QString& entryId, const QString& content, const QStringList& tags);

    // The prompt for one run: the template (with the content appended after a blank line when it has no
    // "{{content}}"), its placeholders filled in order content, title, tags, date.
    QString buildPrompt(const QString& content, const QString& title = {}, const QStringList& tags = {},
                        const QString& date = {}) const;

    // The ten built-in skill notes, in their fixed order.
    static const QList<BuiltInSkillNote>& builtInSkillNotes();
    // The same as new archived notes, all ten created (and updated) at one moment, taken now.
    static QList<Entry> builtInSeedEntries();

    const QString& name() const { return m_name; }
    const QString& description() const { return m_description; }
    const QString& promptTemplate() const { return m_promptTemplate; }
    SkillOutputType outputType() const { return m_outputType; }
    SkillInputType inputType() const { return m_inputType; }
    bool isBuiltIn() const { return m_isBuiltIn; }
    const QString& entryId() const { return m_entryId; }
    const QList<SkillTriggerType>& triggers() const { return m_triggers; }

private:
    Skill() = default;
    QString m_name;
    QString m_description;
    QString m_promptTemplate;
    SkillOutputType m_outputType = SkillOutputType::append;
    SkillInputType m_inputType = SkillInputType::single;
    bool m_isBuiltIn = false;
    QString m_entryId;
    QList<SkillTriggerType> m_triggers;
};
