/*
 * Covers the Skill model: how fromNote derives a name, description and settings from a note's
 * content and tags, and how buildPrompt fills the {{content}}, {{title}}, {{tags}} and {{date}}
 * placeholders. It also checks the ten built-in skill notes with their ids, tags and exact texts.
 * Each table row is checked in a loop under SCOPED_TRACE so that a failure names its case.
 */
#include "models/Skill.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// Every skill's tag list here starts with this exact tag.
const QStringList kSkill{QStringLiteral("skill")};

// Builds "skill" followed by the given tags, in the order given.
QStringList tagsWith(std::initializer_list<const char*> extra) {
    QStringList tags = kSkill;
    for (const char* t : extra)
        tags << QString::fromLatin1(t);
    return tags;
}
} // namespace

// The first heading line gives the name, skipping a lone "#" when a later heading exists. Without
// a heading, the trimmed first line is the name, and a blank or missing first line gives "Skill".
// Only a "> " line with a blank after the sign counts as a description, and it is trimmed.
TEST(SkillFromNote, NameAndDescriptionFromTheContent) {
    struct Case {
        const char* label;
        QString content;
        QString name;
        QString description;
    } cases[] = {
        {"heading and description",
         QStringLiteral("# Daily review\n\n> Looks back on the day.\n\nDo {{content}}"),
         QStringLiteral("Daily review"), QStringLiteral("Looks back on the day.")},
        {"lone number sign, then a second-level heading", QStringLiteral("#\n## Plan\ntext"),
         QStringLiteral("Plan"), QString()},
        {"lone number sign and no other heading", QStringLiteral("#\nsome text"), QStringLiteral("#"),
         QString()},
        {"empty note", QString(), QStringLiteral("Skill"), QString()},
        {"blank first line and no heading", QStringLiteral("   \nbody"), QStringLiteral("Skill"), QString()},
        {"no heading: first line trimmed", QStringLiteral("  Just words  \n> desc"),
         QStringLiteral("Just words"), QStringLiteral("desc")},
        {"indented heading with inner blanks", QStringLiteral("   ###   Spaced  name  \n"),
         QStringLiteral("Spaced  name"), QString()},
        {"no blank after the sign is no description", QStringLiteral("# A\n>Does X\n> Real one"),
         QStringLiteral("A"), QStringLiteral("Real one")},
        {"description padded with blanks", QStringLiteral("# A\n  > Does X  \n"), QStringLiteral("A"),
         QStringLiteral("Does X")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The tags are just "skill", so only the content decides the name and description here.
        const Skill s = Skill::fromNote(QStringLiteral("id-1"), c.content, kSkill);
        EXPECT_EQ(s.name(), c.name);
        EXPECT_EQ(s.description(), c.description);
        // The template is the whole note content unchanged, heading and description lines
        // included.
        EXPECT_EQ(s.promptTemplate(), c.content);
        EXPECT_EQ(s.entryId(), QStringLiteral("id-1"));
    }
}

// Output type priority is skill-tags over skill-replace over skill-new-note, with append when none
// is present. An update or create trigger replaces the default manual one, and the list comes out
// create before update whatever the tag order. Matching is exact and case-sensitive, so
// "Skill-Tags", or "skill-builtin " with a trailing blank, changes nothing.
TEST(SkillFromNote, SettingsFromTheTags) {
    using O = SkillOutputType;
    using T = SkillTriggerType;
    struct Case {
        const char* label;
        QStringList tags;
        O output;
        SkillInputType input;
        QList<T> triggers;
        bool builtIn;
    } cases[] = {
        {"plain skill", kSkill, O::append, SkillInputType::single, {T::manual}, false},
        {"tags wins over replace",
         tagsWith({"skill-replace", "skill-tags"}),
         O::tags,
         SkillInputType::single,
         {T::manual},
         false},
        {"replace wins over new note",
         tagsWith({"skill-new-note", "skill-replace"}),
         O::replace,
         SkillInputType::single,
         {T::manual},
         false},
        {"new note, multi",
         tagsWith({"skill-multi", "skill-new-note"}),
         O::newNote,
         SkillInputType::multi,
         {T::manual},
         false},
        {"update trigger alone",
         tagsWith({"skill-trigger-update"}),
         O::append,
         SkillInputType::single,
         {T::onUpdate},
         false},
        {"both triggers keep their order",
         tagsWith({"skill-trigger-update", "skill-trigger-create"}),
         O::append,
         SkillInputType::single,
         {T::onCreate, T::onUpdate},
         false},
        {"built in", tagsWith({"skill-builtin"}), O::append, SkillInputType::single, {T::manual}, true},
        {"case matters",
         tagsWith({"Skill-Tags", "SKILL-MULTI", "skill-builtin "}),
         O::append,
         SkillInputType::single,
         {T::manual},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The content is fixed, so only the tags vary between rows.
        const Skill s = Skill::fromNote(QStringLiteral("x"), QStringLiteral("# S"), c.tags);
        EXPECT_EQ(s.outputType(), c.output);
        EXPECT_EQ(s.inputType(), c.input);
        EXPECT_EQ(s.triggers(), c.triggers);
        EXPECT_EQ(s.isBuiltIn(), c.builtIn);
    }
}

// {{content}} is substituted once, before the other placeholders. Placeholders inside the note
// text therefore get filled, but a {{content}} inside it stays. A template without {{content}}
// gets the content after a blank line. Tags are joined with ", ", the date string goes in as
// given, and missing values become empty.
TEST(SkillBuildPrompt, FillsPlaceholdersInOrder) {
    struct Case {
        const char* label;
        QString templ;
        QString content, title;
        QStringList tags;
        QString date;
        QString prompt;
    } cases[] = {
        {"no content placeholder: appended after a blank line",
         QStringLiteral("# S\nDo it."),
         QStringLiteral("body"),
         {},
         {},
         {},
         QStringLiteral("# S\nDo it.\n\nbody")},
        {"content twice",
         QStringLiteral("A {{content}} B {{content}}"),
         QStringLiteral("x"),
         {},
         {},
         {},
         QStringLiteral("A x B x")},
        {"all four",
         QStringLiteral("{{title}} [{{tags}}] {{date}}: {{content}}"),
         QStringLiteral("body"),
         QStringLiteral("T"),
         {QStringLiteral("a"), QStringLiteral("b")},
         QStringLiteral("2024-05-01 14:03:22.123"),
         QStringLiteral("T [a, b] 2024-05-01 14:03:22.123: body")},
        {"placeholders inside the note text are filled too",
         QStringLiteral("N: {{content}}"),
         QStringLiteral("on {{date}} about {{title}}"),
         QStringLiteral("T"),
         {},
         QStringLiteral("today"),
         QStringLiteral("N: on today about T")},
        {"the content placeholder inside the content stays",
         QStringLiteral("{{content}}"),
         QStringLiteral("{{content}}!"),
         {},
         {},
         {},
         QStringLiteral("{{content}}!")},
        {"missing values empty the placeholders",
         QStringLiteral("{{title}}|{{tags}}|{{date}}|{{content}}"),
         QStringLiteral("c"),
         {},
         {},
         {},
         QStringLiteral("|||c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The template is the whole note, so buildPrompt works on headings too, as in "# S\nDo
        // it.\n\nbody".
        const Skill s = Skill::fromNote(QStringLiteral("x"), c.templ, kSkill);
        EXPECT_EQ(s.buildPrompt(c.content, c.title, c.tags, c.date), c.prompt);
    }
}

// Rows follow the order of builtInSkillNotes, which the loop indexes directly, so reordering the
// notes breaks this test. Only Generate Tags runs automatically, on both create and update; all
// ten are built in and contain {{content}}.
TEST(BuiltInSkills, TenNotesWithTheirIdsTagsAndSettings) {
    using O = SkillOutputType;
    using I = SkillInputType;
    using T = SkillTriggerType;
    struct Row {
        const char* id;
        const char* name;
        O output;
        I input;
        QList<T> triggers;
        QStringList tags;
    } rows[] = {
        {"skill-builtin-summarize",
         "Summarize",
         O::append,
         I::single,
         {T::manual},
         tagsWith({"skill-builtin"})},
        {"skill-builtin-format",
         "Format",
         O::replace,
         I::single,
         {T::manual},
         tagsWith({"skill-builtin", "skill-replace"})},
        {"skill-builtin-flashcards",
         "Flashcards",
         O::newNote,
         I::single,
         {T::manual},
         tagsWith({"skill-builtin", "skill-new-note"})},
        {"skill-builtin-combine",
         "Combine",
         O::newNote,
         I::multi,
         {T::manual},
         tagsWith({"skill-builtin", "skill-new-note", "skill-multi"})},
        {"skill-builtin-to-checklist",
         "To Checklist",
         O::replace,
         I::single,
         {T::manual},
         tagsWith({"skill-builtin", "skill-replace"})},
        {"skill-builtin-clean-voice",
         "Clean Up Voice Note",
         O::replace,
         I::single,
         {T::manual},
         tagsWith({"skill-builtin", "skill-replace"})},
        {"skill-builtin-meeting-minutes",
         "Meeting Minutes",
         O::replace,
         I::single,
         {T::manual},
         tagsWith({"skill-builtin", "skill-replace"})},
        {"skill-builtin-tldr", "TL;DR", O::append, I::single, {T::manual}, tagsWith({"skill-builtin"})},
        {"skill-builtin-questions",
         "Questions to Investigate",
         O::newNote,
         I::single,
         {T::manual},
         tagsWith({"skill-builtin", "skill-new-note"})},
        {"skill-builtin-generate-tags",
         "Generate Tags",
         O::tags,
         I::single,
         {T::onCreate, T::onUpdate},
         tagsWith({"skill-builtin", "skill-tags", "skill-trigger-create", "skill-trigger-update"})},
    };
    const auto& notes = Skill::builtInSkillNotes();
    // The count is asserted first because the loop reads ten entries by index.
    ASSERT_EQ(notes.size(), 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(notes[i].id, QString::fromLatin1(rows[i].id));
        EXPECT_EQ(notes[i].tags, rows[i].tags);
        const Skill s = Skill::fromNote(notes[i].id, notes[i].content, notes[i].tags);
        EXPECT_EQ(s.name(), QString::fromLatin1(rows[i].name));
        // Exact descriptions aren't pinned here, only that each note has one.
        EXPECT_FALSE(s.description().isEmpty());
        EXPECT_EQ(s.outputType(), rows[i].output);
        EXPECT_EQ(s.inputType(), rows[i].input);
        EXPECT_EQ(s.triggers(), rows[i].triggers);
        EXPECT_TRUE(s.isBuiltIn());
        EXPECT_TRUE(notes[i].content.contains(QStringLiteral("{{content}}")));
    }
}

TEST(BuiltInSkills, LongDashesAndQuotesAreTheRealCharacters) {
    const auto& notes = Skill::builtInSkillNotes();
    const QString minutes = notes[6].content;
    EXPECT_TRUE(minutes.contains(QStringLiteral("**Summary** \u2014 2\u20133 sentence overview")));
    EXPECT_TRUE(
        minutes.contains(QStringLiteral("write \"None.\"\n\nNotes:\n{{content}}\n\nMeeting Minutes:")));
    // The minutes template ends at its output cue, with nothing after "Meeting Minutes:".
    EXPECT_TRUE(minutes.endsWith(QStringLiteral("Meeting Minutes:")));
    EXPECT_TRUE(
        notes[9].content.endsWith(QStringLiteral("- categories: 1\u20133 broad topic labels (title-case)\n\n"
                                                 "Note:\n{{content}}")));
    EXPECT_TRUE(notes[5].content.contains(QStringLiteral("meaning \u2014 only clean up")));
    // The Summarize text is pinned in full, including its heading and "> " description lines.
    EXPECT_EQ(notes[0].content,
              QStringLiteral(
                  "# Summarize\n\n> Condense this note into the key points.\n\nSummarize the following note "
                  "into concise bullet points. Be brief and accurate. Do not add anything not in the "
                  "original.\n\nNote:\n{{content}}\n\nSummary:"));
}
