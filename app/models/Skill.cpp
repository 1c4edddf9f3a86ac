/*
 * Turns a note into a Skill, and fills that Skill's template for one run. Its first usable heading
 * becomes the name, its first "> " line the description, and its tags pick output, input, triggers
 * and built-in status. fromNote derives every field from the note alone, so a changed note needs a
 * fresh Skill; buildPrompt then works only on the stored template. The built-in skills are fixed
 * note texts with tags, which builtInSeedEntries turns into archived Entry values carrying the
 * same tag names that fromNote reads back.
 */
#include "Skill.h"

#include <QRegularExpression>

QString name(SkillOutputType type) {
    switch (type) {
    case SkillOutputType::append:
        return QStringLiteral("append");
    case SkillOutputType::replace:
        return QStringLiteral("replace");
    case SkillOutputType::newNote:
        return QStringLiteral("newNote");
    case SkillOutputType::tags:
        return QStringLiteral("tags");
    }
    // Reached only by a value outside the four enumerators, such as one cast from an int.
    return {};
}

QString name(SkillInputType type) {
    // Any value other than multi is named "single".
    return type == SkillInputType::multi ? QStringLiteral("multi") : QStringLiteral("single");
}

QString name(SkillTriggerType type) {
    switch (type) {
    case SkillTriggerType::manual:
        return QStringLiteral("manual");
    case SkillTriggerType::onCreate:
        return QStringLiteral("onCreate");
    case SkillTriggerType::onUpdate:
        return QStringLiteral("onUpdate");
    }
    return {};
}

// Missing pieces fall back to defaults instead of failing: no heading, no quote line or no tags
// still give a usable Skill.
Skill Skill::fromNote(const QString& entryId, const QString& content, const QStringList& tags) {
    // Matches one or more leading '#' and the spaces after them, so "## Summary" becomes
    // "Summary"; the expression is built once.
    static const QRegularExpression headingMarks(QStringLiteral("^#+\\s*"));
    // Splits on '\n' only; a '\r' left at a line end is removed by trimmed() below.
    const QStringList lines = content.split(QLatin1Char('\n'));

    Skill skill;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1Char('#'))) continue;
        // A lone "#" names nothing; the search goes on to the next heading.
        const QString heading = QString(trimmed).remove(headingMarks).trimmed();
        if (!heading.isEmpty()) {
            skill.m_name = heading;
            break;
        }
    }
    // With no usable heading, the first line, trimmed, becomes the name, even a quote or a lone
    // "#" (content "#\nhello" gives "#"). split returns at least one element, so first() has a
    // line to read even for empty content.
    if (skill.m_name.isEmpty()) skill.m_name = lines.first().trimmed();
    // Empty content or a blank first line ends here with the name "Skill".
    if (skill.m_name.isEmpty()) skill.m_name = QStringLiteral("Skill");

    // The description is the first line that, trimmed, starts with "> " including the space;
    // ">quote" does not count, and with no such line the description stays empty.
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QStringLiteral("> "))) {
            // Drops the "> " and any further spaces: ">   Condense" gives "Condense".
            skill.m_description = trimmed.mid(2).trimmed();
            break;
        }
    }

    // Output tags are checked in a fixed priority: tags, then replace, then new note. A note
    // carrying several gets the first, so skill-replace together with skill-new-note gives
    // replace. No output tag means append.
    if (tags.contains(QStringLiteral("skill-tags")))
        skill.m_outputType = SkillOutputType::tags;
    else if (tags.contains(QStringLiteral("skill-replace")))
        skill.m_outputType = SkillOutputType::replace;
    else if (tags.contains(QStringLiteral("skill-new-note")))
        skill.m_outputType = SkillOutputType::newNote;
    else
        skill.m_outputType = SkillOutputType::append;

    // Only the exact tag "skill-multi" makes the input multi; tag matching here is case-sensitive.
    skill.m_inputType =
        tags.contains(QStringLiteral("skill-multi")) ? SkillInputType::multi : SkillInputType::single;

    // Both trigger tags may apply together, giving onCreate then onUpdate. Manual is added only
    // when neither is present, so it never sits beside an automatic trigger.
    if (tags.contains(QStringLiteral("skill-trigger-create"))) skill.m_triggers << SkillTriggerType::onCreate;
    if (tags.contains(QStringLiteral("skill-trigger-update"))) skill.m_triggers << SkillTriggerType::onUpdate;
    if (skill.m_triggers.isEmpty()) skill.m_triggers << SkillTriggerType::manual;

    // Built-in status comes from the tag alone, not from the entry id.
    skill.m_isBuiltIn = tags.contains(QStringLiteral("skill-builtin"));
    skill.m_entryId = entryId;
    // The whole note text becomes the template, heading and description line included, so those
    // lines are part of every prompt built from it.
    skill.m_promptTemplate = content;
    return skill;
}

// Tags here only fill {{tags}}, joined with ", ", so ["a","b"] gives "a, b"; they do not change
// any setting of the skill.
QString Skill::buildPrompt(const QString& content, const QString& title, const QStringList& tags,
                           const QString& date) const {
    const QString contentMark = QStringLiteral("{{content}}");
    QString prompt = m_promptTemplate;
    // Makes sure the content reaches the prompt even when the template never mentions it: a
    // template "Fix:" becomes "Fix:\n\n" followed by the content.
    if (!prompt.contains(contentMark)) prompt += QStringLiteral("\n\n") + contentMark;
    // Each step works on the text the previous one produced, so placeholders inside the note's own text
    // are filled as well.
    prompt.replace(contentMark, content);
    // replace() fills every occurrence. An empty default turns the mark into nothing, so an unused
    // {{title}} disappears rather than staying visible.
    prompt.replace(QStringLiteral("{{title}}"), title);
    prompt.replace(QStringLiteral("{{tags}}"), tags.join(QStringLiteral(", ")));
    prompt.replace(QStringLiteral("{{date}}"), date);
    return prompt;
}

// Built on the first call and then shared; every call returns a reference to the same list.
const QList<BuiltInSkillNote>& Skill::builtInSkillNotes() {
    // Each row is id, tags, note text. The tags use the names fromNote reads, so the generate-tags
    // row parses to the tags output with both onCreate and onUpdate triggers, and the rows without
    // an output tag parse to append.
    static const QList<BuiltInSkillNote> notes{
        {QStringLiteral("skill-builtin-summarize"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin")},
         QStringLiteral("# Summarize\n\n> Condense this note into the key points.\n\nSummarize the following "
                        "note into concise bullet points. Be brief and accurate. Do not add anything not in "
                        "the original.\n\nNote:\n{{content}}\n\nSummary:")},
        {QStringLiteral("skill-builtin-format"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin"), QStringLiteral("skill-replace")},
         QStringLiteral("# Format\n\n> Clean up and restructure this note into proper Markdown.\n\nRewrite "
                        "the following note with proper Markdown formatting. Fix grammar and punctuation. "
                        "Add headings where appropriate. Do not change meaning or add new "
                        "content.\n\nNote:\n{{content}}\n\nFormatted:")},
        {QStringLiteral("skill-builtin-flashcards"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin"), QStringLiteral("skill-new-note")},
         QStringLiteral("# Flashcards\n\n> Generate Q&A flashcards from this note.\n\nCreate flashcard-style "
                        "Q&A pairs from the following note. Format as:\nQ: [question]\nA: [answer]\n\nAim "
                        "for 3-10 pairs depending on note length.\n\nNote:\n{{content}}\n\nFlashcards:")},
        {QStringLiteral("skill-builtin-combine"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin"), QStringLiteral("skill-new-note"),
          QStringLiteral("skill-multi")},
         QStringLiteral(
             "# Combine\n\n> Merge multiple selected notes into one coherent note.\n\nCombine the following "
             "notes into one coherent, well-structured document. Remove redundancy. Preserve all important "
             "information. Use Markdown formatting.\n\nNotes:\n{{content}}\n\nCombined note:")},
        {QStringLiteral("skill-builtin-to-checklist"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin"), QStringLiteral("skill-replace")},
         QStringLiteral(
             "# To Checklist\n\n> Convert a note to a GFM checkbox list.\n\nConvert the following note into "
             "a GFM checklist. Each action item or task becomes a checkbox (`- [ ] item`). Non-task "
             "sentences become plain bullet points. Keep all content.\n\nNote:\n{{content}}\n\nChecklist:")},
        {QStringLiteral("skill-builtin-clean-voice"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin"), QStringLiteral("skill-replace")},
         QStringLiteral(
             "# Clean Up Voice Note\n\n> Rewrite a messy voice transcription into clean, readable "
             "prose.\n\nRewrite the following voice note transcription into clean, readable prose. Remove "
             "filler words (um, uh, like, you know), fix run-on sentences, add proper punctuation, and "
             "organise the content clearly. Do not add new information or change the meaning — only clean up "
             "the language.\n\nTranscription:\n{{content}}\n\nCleaned up:")},
        {QStringLiteral("skill-builtin-meeting-minutes"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin"), QStringLiteral("skill-replace")},
         QStringLiteral(
             "# Meeting Minutes\n\n> Structure a rough meeting note into Summary, Decisions, and Action "
             "Items.\n\nStructure the following meeting note into three sections:\n\n**Summary** — 2–3 "
             "sentence overview of what was discussed.\n**Decisions** — Bullet list of decisions made (if "
             "any).\n**Action Items** — Checklist of next steps, with owner if mentioned (`- [ ] "
             "item`).\n\nIf a section has nothing relevant, write "
             "\"None.\"\n\nNotes:\n{{content}}\n\nMeeting Minutes:")},
        {QStringLiteral("skill-builtin-tldr"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin")},
         QStringLiteral("# TL;DR\n\n> Summarise this note in a single sentence.\n\nSummarise the following "
                        "note in one clear, specific sentence. No bullet points. No preamble. Just the "
                        "sentence.\n\nNote:\n{{content}}\n\nTL;DR:")},
        {QStringLiteral("skill-builtin-questions"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin"), QStringLiteral("skill-new-note")},
         QStringLiteral(
             "# Questions to Investigate\n\n> Generate follow-up questions a note raises.\n\nRead the "
             "following note and generate 5–10 specific follow-up questions worth investigating. Focus on "
             "gaps in knowledge, assumptions that should be verified, or interesting threads to explore. "
             "Format as a numbered list.\n\nNote:\n{{content}}\n\nQuestions:")},
        {QStringLiteral("skill-builtin-generate-tags"),
         {QStringLiteral("skill"), QStringLiteral("skill-builtin"), QStringLiteral("skill-tags"),
          QStringLiteral("skill-trigger-create"), QStringLiteral("skill-trigger-update")},
         QStringLiteral(
             "# Generate Tags\n\n> Automatically generate tags and categories for this note.\n\nAnalyze the "
             "following note and generate relevant tags and categories.\n\nOutput ONLY in this exact format "
             "— no other text:\ntags: tag1, tag2, tag3\ncategories: Category1, Category2\n\nRules:\n- tags: "
             "3–8 lowercase single-word or hyphenated keywords\n- categories: 1–3 broad topic labels "
             "(title-case)\n\nNote:\n{{content}}")},
    };
    return notes;
}

// Each call reads the clock anew, while the ids stay fixed, so seeding twice gives entries with
// equal ids.
QList<Entry> Skill::builtInSeedEntries() {
    // One reading serves every entry, which is why all created and updated times in the set are
    // equal.
    const Timestamp now = Timestamp::nowLocal();
    QList<Entry> entries;
    for (const BuiltInSkillNote& n : builtInSkillNotes())
        entries.append(Entry(
            n.content, {.id = n.id, .createdAt = now, .updatedAt = now, .tags = n.tags, .isArchived = true}));
    return entries;
}
