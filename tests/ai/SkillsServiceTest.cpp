/*
 * Runs SkillsService against the database, the Markdown note files and the versioning store. It
 * covers seeding and reseeding the ten built-in skills, applying a model answer in each output
 * type, undo after an apply, loading skills, and turning notes into skills. Each case starts from
 * emptyStore under a fake clock and is checked through both database reads and the files on disk,
 * so any change must keep the two in step. Callbacks set on the shared service are cleared when
 * each case ends.
 */
#include "services/ai/SkillsService.h"
#include "FakeNativeSide.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/store/VersioningService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {
// Same order as Skill::builtInSkillNotes, so index i here matches seed i in the seeding test.
const QStringList kBuiltInIds{
    QStringLiteral("skill-builtin-summarize"),       QStringLiteral("skill-builtin-format"),
    QStringLiteral("skill-builtin-flashcards"),      QStringLiteral("skill-builtin-combine"),
    QStringLiteral("skill-builtin-to-checklist"),    QStringLiteral("skill-builtin-clean-voice"),
    QStringLiteral("skill-builtin-meeting-minutes"), QStringLiteral("skill-builtin-tldr"),
    QStringLiteral("skill-builtin-questions"),       QStringLiteral("skill-builtin-generate-tags"),
};

QString notesDir() {
    return MarkdownStorageService::instance().notesDir();
}

// Every note file under the notes folder (versions aside), relative to it, sorted.
QStringList noteFiles() {
    // Makes sure the notes folder exists before it is walked.
    MarkdownStorageService::instance().ensureInitialized();
    QStringList out;
    QDirIterator it(notesDir(), {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(notesDir()).relativeFilePath(it.next());
    out.sort();
    return out;
}

QString readFile(const QString& rel) {
    QFile f(notesDir() + QLatin1Char('/') + rel);
    // An unreadable file reads as empty, which the seeding test treats as missing.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Files whose header names the given id.
QStringList filesWithId(const QString& id) {
    QStringList out;
    for (const QString& rel : noteFiles())
        if (readFile(rel).contains(QStringLiteral("\nid: ") + id + QLatin1Char('\n'))) out << rel;
    return out;
}

Entry stored(const QString& id) {
    const auto e = runTask(DatabaseService::instance().getEntryById(id));
    // Throwing turns a missing note into a failed case that names the id, instead of dereferencing
    // an empty result.
    if (!e) throw std::runtime_error("note not found: " + id.toStdString());
    return *e;
}

Entry insert(Entry e) {
    runTask(DatabaseService::instance().insertEntry(e));
    // Returns the stored copy, so later calls and comparisons work on what the store kept.
    return stored(e.id());
}

// Every built-in id in exactly one note file.
void expectOneFilePerBuiltIn() {
    // A count of zero means a seed was lost; two means a duplicate file was written.
    for (const QString& id : kBuiltInIds)
        EXPECT_EQ(filesWithId(id).size(), 1) << id.toStdString();
}

// Each case normally runs in its own process; when the whole executable runs in one, a case starts
// from an empty store all the same.
void emptyStore() {
    // Clears the database first, then removes every note file and the whole versions folder, so
    // files left by an earlier case in the same process can't show up.
    runTask(DatabaseService::instance().clearAllEntries());
    for (const QString& rel : noteFiles())
        QFile::remove(notesDir() + QLatin1Char('/') + rel);
    QDir(VersioningService::versionsDir()).removeRecursively();
}

class SkillStore : public ::testing::Test {
protected:
    SkillStore() { emptyStore(); }
    // The callbacks outlive a test; those set here point into it.
    ~SkillStore() override {
        skills.onEntryUpdated = nullptr;
        skills.onEntryCreated = nullptr;
    }
    FakeScheduler time;
    // The service is a shared instance, so anything set on it carries into later cases unless
    // reset.
    SkillsService& skills = SkillsService::instance();
};
} // namespace

// Files are expected at skills/<creation minute>-SKILL-<slug>.md. The slug is the lower-cased name
// with blanks turned into hyphens and punctuation dropped, as in "clean-up-voice-note" and "tldr".
// Each header starts with the id, lists the tags one per line, and marks the skill archived and
// not pinned.
TEST_F(SkillStore, SeedingWritesTheTenSkillFilesWithTheirIdsAndHeaders) {
    runTask(skills.seedBuiltInSkills());
    // The test relies on the fake clock reading the same minute it read during seeding.
    const QString prefix = QStringLiteral("skills/") +
                           Timestamp::nowLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm")) +
                           QStringLiteral("-SKILL-");
    const QStringList slugs{QStringLiteral("summarize"),
                            QStringLiteral("format"),
                            QStringLiteral("flashcards"),
                            QStringLiteral("combine"),
                            QStringLiteral("to-checklist"),
                            QStringLiteral("clean-up-voice-note"),
                            QStringLiteral("meeting-minutes"),
                            QStringLiteral("tldr"),
                            QStringLiteral("questions-to-investigate"),
                            QStringLiteral("generate-tags")};
    ASSERT_EQ(noteFiles().size(), 10);
    const auto& seeds = Skill::builtInSkillNotes();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(kBuiltInIds[i].toStdString());
        const QString rel = prefix + slugs[i] + QStringLiteral(".md");
        const QString text = readFile(rel);
        ASSERT_FALSE(text.isEmpty()) << rel.toStdString();
        QString tagLines;
        for (const QString& t : seeds[i].tags)
            tagLines += QStringLiteral("  - ") + t + QLatin1Char('\n');
        EXPECT_TRUE(text.startsWith(QStringLiteral("---\nid: ") + kBuiltInIds[i] + QLatin1Char('\n')));
        EXPECT_TRUE(text.contains(QStringLiteral("\ntags:\n") + tagLines +
                                  QStringLiteral("pinned: false\narchived: true\n")));
        EXPECT_EQ(stored(kBuiltInIds[i]).content(), seeds[i].content);
        // All ten share the first skill's creation time.
        EXPECT_EQ(stored(kBuiltInIds[i]).createdAt(), stored(kBuiltInIds[0]).createdAt());
    }

    // Seeding again, with the skills there or only some of them, adds nothing.
    runTask(skills.deleteSkill(kBuiltInIds[3]));
    runTask(skills.seedBuiltInSkills());
    EXPECT_EQ(noteFiles().size(), 10);
    // Seeding again does not bring the trashed skill back.
    EXPECT_TRUE(stored(kBuiltInIds[3]).isDeleted());
}

// After all ten are trashed, the tag query finds none even though their files remain. Seeding must
// then end with exactly one untrashed file per id, still under skills/, rather than adding new
// files beside the old ones.
TEST_F(SkillStore, SeedingAfterAllTenWereTrashedLeavesOneFilePerId) {
    runTask(skills.seedBuiltInSkills());
    for (const QString& id : kBuiltInIds)
        runTask(skills.deleteSkill(id));
    ASSERT_TRUE(
        runTask(DatabaseService::instance().getEntriesByTag(QStringLiteral("skill-builtin"))).empty());
    ASSERT_EQ(noteFiles().size(), 10); // trashed skills keep their files in the skills folder

    runTask(skills.seedBuiltInSkills());
    EXPECT_EQ(noteFiles().size(), 10);
    expectOneFilePerBuiltIn();
    for (const QString& id : kBuiltInIds) {
        EXPECT_FALSE(stored(id).isDeleted());
        EXPECT_TRUE(stored(id).filename()->startsWith(QStringLiteral("skills/")));
    }
    // loadSkills sees exactly the ten.
    EXPECT_EQ(runTask(skills.loadSkills()).size(), 10);
}

// The setup holds an edited built-in, a trashed built-in, a trashed extra copy tagged
// skill-builtin, and three notes whose tags only contain that text. Reseeding must touch only
// notes tagged exactly skill-builtin.
TEST_F(SkillStore, ReseedingReplacesExactlyTheNotesTaggedSkillBuiltin) {
    runTask(skills.seedBuiltInSkills());
    const Entry format = stored(QStringLiteral("skill-builtin-format"));
    runTask(DatabaseService::instance().updateEntry(
        format.copyWith({.content = QStringLiteral("# Format\nmine")})));
    runTask(skills.deleteSkill(QStringLiteral("skill-builtin-summarize")));
    // A trashed extra copy carrying the tag goes too.
    insert(Entry(
        QStringLiteral("# Old copy"),
        {.tags = QStringList{QStringLiteral("skill"), QStringLiteral("skill-builtin")}, .isDeleted = true}));
    // Notes whose tags merely contain the text stay, in the trash or not.
    const Entry draft =
        insert(Entry(QStringLiteral("# Draft skill"),
                     {.tags = QStringList{QStringLiteral("skill"), QStringLiteral("skill-builtin-draft")}}));
    const Entry trashedOwn =
        insert(Entry(QStringLiteral("Mine"),
                     {.tags = QStringList{QStringLiteral("my-skill-builtin")}, .isDeleted = true}));
    const Entry plain = insert(Entry(QStringLiteral("Groceries")));

    // The return value is the number of built-ins written.
    EXPECT_EQ(runTask(skills.reseedBuiltInSkills()), 10);

    expectOneFilePerBuiltIn();
    // Ten skills plus the draft, the trashed own note and the plain note make 13; the extra copy's
    // file is gone.
    EXPECT_EQ(noteFiles().size(), 13);
    // The user's edit is replaced by the seed text (index 1 is Format).
    EXPECT_EQ(stored(QStringLiteral("skill-builtin-format")).content(),
              Skill::builtInSkillNotes()[1].content);
    EXPECT_FALSE(stored(QStringLiteral("skill-builtin-summarize")).isDeleted());
    for (const Entry& kept : {draft, trashedOwn, plain})
        EXPECT_EQ(stored(kept.id()).content(), kept.content());
    // Only the trashed own note remains in the trash: the extra copy left it, and the summarize
    // skill came back out.
    EXPECT_TRUE(runTask(DatabaseService::instance().getDeletedEntries()).size() == 1u);
}

// One note takes each output type in turn. Append and replace save a version first and offer undo.
// A new note gets the answer, with the source's tags plus the skill name's slug. Tags merge the
// parsed answer into the note's lists without touching the content or saving a version.
TEST_F(SkillStore, ApplyingEachOutputType) {
    const Entry note = insert(Entry(QStringLiteral("Old text"),
                                    {.tags = QStringList{QStringLiteral("work")},
                                     .categories = QStringList{QStringLiteral("A"), QStringLiteral("B")}}));
    QStringList updated, created;
    skills.onEntryUpdated = [&](const Entry& e) { updated << e.id(); };
    skills.onEntryCreated = [&](const Entry& e) { created << e.id(); };
    const Skill minutes =
        Skill::fromNote(QStringLiteral("s"), QStringLiteral("# Meeting Minutes"), {QStringLiteral("skill")});

    AppliedSkill r =
        runTask(skills.applySkillResult(minutes, note, QStringLiteral("OUT"), SkillOutputType::append));
    ASSERT_TRUE(r.result.success);
    EXPECT_TRUE(r.undo.has_value());
    // The appended form is the old text, a blank line, "---", the skill name in bold, then the
    // answer.
    EXPECT_EQ(stored(note.id()).content(), QStringLiteral("Old text\n\n---\n\n**Meeting Minutes**\n\nOUT"));
    const auto versions = runTask(VersioningService::instance().getVersions(note.id()));
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions[0].content(), QStringLiteral("Old text"));
    // The version holds the content from before the apply, with a reason naming the skill.
    EXPECT_EQ(versions[0].reason(), QStringLiteral("Before Meeting Minutes skill"));

    r = runTask(
        skills.applySkillResult(minutes, stored(note.id()), QStringLiteral("NEW"), SkillOutputType::replace));
    EXPECT_TRUE(r.undo.has_value());
    EXPECT_EQ(stored(note.id()).content(), QStringLiteral("NEW"));

    r = runTask(skills.applySkillResult(minutes, stored(note.id()), QStringLiteral("Minutes body"),
                                        SkillOutputType::newNote));
    ASSERT_TRUE(r.result.success && r.result.isNewNote && r.result.entry);
    EXPECT_FALSE(r.undo.has_value());
    const Entry fresh = stored(r.result.entry->id());
    EXPECT_EQ(fresh.content(), QStringLiteral("Minutes body"));
    // "meeting-minutes" comes from the skill name "Meeting Minutes" and is added after the
    // source's "work".
    EXPECT_EQ(fresh.tags(), (QStringList{QStringLiteral("work"), QStringLiteral("meeting-minutes")}));
    // Unlike seeded skills, the new note is not archived.
    EXPECT_FALSE(fresh.isArchived());

    r = runTask(skills.applySkillResult(minutes, stored(note.id()),
                                        QStringLiteral("tags: Work, travel, food\ncategories: B, C, D"),
                                        SkillOutputType::tags));
    EXPECT_FALSE(r.undo.has_value());
    const Entry tagged = stored(note.id());
    // "Work" from the answer is lower-cased to match the existing "work", so it isn't added twice.
    EXPECT_EQ(tagged.tags(),
              (QStringList{QStringLiteral("work"), QStringLiteral("travel"), QStringLiteral("food")}));
    // The merged categories stop at three, so "D" from the answer is dropped.
    EXPECT_EQ(tagged.categories(),
              (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(tagged.content(), QStringLiteral("NEW"));
    // Two versions: one from append and one from replace; the new-note and tags applies saved
    // none.
    EXPECT_EQ(runTask(VersioningService::instance().getVersions(note.id())).size(), 2);

    // The update callback fired for append, replace and tags; only the new note fired the create
    // callback.
    EXPECT_EQ(updated, QStringList(3, note.id()));
    EXPECT_EQ(created, QStringList{fresh.id()});
}

// A runaway answer applied as tags (the result sheet's Tags button) adds only what a model list may.
TEST_F(SkillStore, ATagsAnswerIsHeldToTheModelListBounds) {
    // The answer holds one tag of 1 << 20 = 1,048,576 units and ten thousand short ones. The
    // expected result cuts the long tag to maxItemLength, keeps ten answer tags after the note's
    // own "mine", and keeps three categories.
    const Entry note = insert(Entry(QStringLiteral("Text"), {.tags = QStringList{QStringLiteral("mine")}}));
    QStringList many;
    for (int i = 0; i < 10000; ++i)
        many << QStringLiteral("t%1").arg(i);
    const QString output = QStringLiteral("tags: ") + QString(1 << 20, u'x') + QStringLiteral(", ") +
                           many.join(QStringLiteral(", ")) + QStringLiteral("\ncategories: ") +
                           many.join(QStringLiteral(", "));
    const Skill skill = Skill::fromNote(QStringLiteral("s"), QStringLiteral("# Tags"), {QStringLiteral("skill")});
    const AppliedSkill r = runTask(skills.applySkillResult(skill, note, output, SkillOutputType::tags));
    ASSERT_TRUE(r.result.success);
    QStringList expected{QStringLiteral("mine"), QString(OnDeviceAiService::maxItemLength, u'x')};
    for (int i = 0; i < 9; ++i)
        expected << QStringLiteral("t%1").arg(i);
    const Entry tagged = stored(note.id());
    EXPECT_EQ(tagged.tags(), expected);
    EXPECT_EQ(tagged.categories(), (QStringList{QStringLiteral("t0"), QStringLiteral("t1"), QStringLiteral("t2")}));
}

// Each undo restores the content its own apply saved and keeps other fields as they are now.
TEST_F(SkillStore, UndoAfterTwoAppliesPutsBackWhatEachApplySaved) {
    const Entry note = insert(Entry(QStringLiteral("First")));
    const Skill s = Skill::fromNote(QStringLiteral("s"), QStringLiteral("# Tidy"), {QStringLiteral("skill")});
    const AppliedSkill one =
        runTask(skills.applySkillResult(s, note, QStringLiteral("Second"), SkillOutputType::replace));
    const AppliedSkill two = runTask(
        skills.applySkillResult(s, stored(note.id()), QStringLiteral("Third"), SkillOutputType::replace));
    ASSERT_TRUE(one.undo.has_value());
    ASSERT_TRUE(two.undo.has_value());

    // Meanwhile the note gained a tag; undo replaces only the content of the note as it is now.
    runTask(DatabaseService::instance().updateEntry(
        stored(note.id()).copyWith({.tags = QStringList{QStringLiteral("kept")}})));

    // The first apply's undo runs after the second apply and still brings back "First"; the second
    // undo then brings back "Second".
    runTask((*one.undo)());
    EXPECT_EQ(stored(note.id()).content(), QStringLiteral("First"));
    EXPECT_EQ(stored(note.id()).tags(), QStringList{QStringLiteral("kept")});
    runTask((*two.undo)());
    EXPECT_EQ(stored(note.id()).content(), QStringLiteral("Second"));
    EXPECT_EQ(stored(note.id()).tags(), QStringList{QStringLiteral("kept")});
}

// Undo skips a note that is in the trash or gone from the store. The trashed note keeps its
// content and stays trashed, the deleted one is not recreated, and no update callback fires.
TEST_F(SkillStore, UndoLeavesATrashedOrDeletedNoteAlone) {
    const Skill s = Skill::fromNote(QStringLiteral("s"), QStringLiteral("# Tidy"), {QStringLiteral("skill")});
    const Entry trashed = insert(Entry(QStringLiteral("Before")));
    const AppliedSkill a =
        runTask(skills.applySkillResult(s, trashed, QStringLiteral("After"), SkillOutputType::append));
    runTask(DatabaseService::instance().updateEntry(stored(trashed.id()).copyWith({.isDeleted = true})));
    const QString inTrash = stored(trashed.id()).content();

    const Entry gone = insert(Entry(QStringLiteral("Before")));
    const AppliedSkill b =
        runTask(skills.applySkillResult(s, gone, QStringLiteral("After"), SkillOutputType::replace));
    runTask(DatabaseService::instance().deleteEntry(gone.id()));

    int calls = 0;
    skills.onEntryUpdated = [&](const Entry&) { ++calls; };
    runTask((*a.undo)());
    runTask((*b.undo)());
    EXPECT_EQ(stored(trashed.id()).content(), inTrash);
    EXPECT_TRUE(stored(trashed.id()).isDeleted());
    EXPECT_FALSE(runTask(DatabaseService::instance().getEntryById(gone.id())).has_value());
    EXPECT_EQ(calls, 0);
}

// A versions file that isn't valid JSON keeps the pre-apply version from being saved. The apply
// still goes through, but no undo is offered.
TEST_F(SkillStore, NoUndoIsOfferedWhenTheVersionCouldNotBeSaved) {
    const Entry note = insert(Entry(QStringLiteral("Precious")));
    QDir().mkpath(VersioningService::versionsDir());
    QFile damaged(VersioningService::versionsDir() + QLatin1Char('/') + note.id() + QStringLiteral(".json"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{not json");
    damaged.close();

    const Skill s = Skill::fromNote(QStringLiteral("s"), QStringLiteral("# Tidy"), {QStringLiteral("skill")});
    const AppliedSkill r =
        runTask(skills.applySkillResult(s, note, QStringLiteral("Rewritten"), SkillOutputType::replace));
    EXPECT_TRUE(r.result.success);
    EXPECT_FALSE(r.undo.has_value());
    EXPECT_EQ(stored(note.id()).content(), QStringLiteral("Rewritten"));
}

// Only notes tagged exactly "skill" and not trashed load. Being archived doesn't exclude a note,
// so the ten seeds plus "Mine" make eleven.
TEST_F(SkillStore, LoadingTakesOnlyNotesTaggedSkillExactlyAndNotInTheTrash) {
    runTask(skills.seedBuiltInSkills());
    insert(Entry(QStringLiteral("# Not one"), {.tags = QStringList{QStringLiteral("skills")}}));
    insert(Entry(QStringLiteral("# Trashed"),
                 {.tags = QStringList{QStringLiteral("skill")}, .isDeleted = true}));
    const Entry mine =
        insert(Entry(QStringLiteral("# Mine\n{{content}}"),
                     {.tags = QStringList{QStringLiteral("skill"), QStringLiteral("skill-trigger-create"),
                                          QStringLiteral("skill-tags")},
                      .isArchived = true}));
    const QList<Skill> all = runTask(skills.loadSkills());
    QStringList names;
    for (const Skill& s : all)
        names << s.name();
    EXPECT_EQ(all.size(), 11);
    EXPECT_TRUE(names.contains(QStringLiteral("Mine")));
    EXPECT_FALSE(names.contains(QStringLiteral("Not one")));
    EXPECT_FALSE(names.contains(QStringLiteral("Trashed")));

    QStringList onCreate;
    for (const Skill& s : runTask(skills.loadAutoTriggeredSkills(SkillTriggerType::onCreate)))
        onCreate << s.name();
    // Sorted because the test doesn't fix the load order.
    onCreate.sort();
    EXPECT_EQ(onCreate, (QStringList{QStringLiteral("Generate Tags"), QStringLiteral("Mine")}));
}

// Appending a 0xff byte makes the TL;DR file invalid UTF-8. Loading skips it with a console
// message naming the file and still returns the other nine; auto-triggered loading is unaffected.
TEST_F(SkillStore, ASkillFileThatCannotBeDecodedIsSkippedAndLoggedAndTheRestLoad) {
    runTask(skills.seedBuiltInSkills());
    const QString rel = *stored(QStringLiteral("skill-builtin-tldr")).filename();
    QFile file(notesDir() + QLatin1Char('/') + rel);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\xff");
    file.close();

    ConsoleCapture console;
    const QList<Skill> all = runTask(skills.loadSkills());
    EXPECT_EQ(all.size(), 9);
    for (const Skill& s : all)
        EXPECT_NE(s.name(), QStringLiteral("TL;DR"));
    EXPECT_TRUE(console.contains(QStringLiteral("Skipped unreadable skill file ") + rel));
    const QList<Skill> onCreate = runTask(skills.loadAutoTriggeredSkills(SkillTriggerType::onCreate));
    ASSERT_EQ(onCreate.size(), 1);
    EXPECT_EQ(onCreate[0].name(), QStringLiteral("Generate Tags"));
}

// With a heading, the note keeps that name and gains "\n\n{{content}}" at the end. Without one, "#
// <name>" and a blank line go on top, and an existing {{content}} stays the only one. Either way,
// "skill" is appended to the tags and the file moves under skills/.
TEST_F(SkillStore, TurningANoteIntoASkillAndMakingABlankOne) {
    QStringList created;
    skills.onEntryCreated = [&](const Entry& e) { created << e.id(); };
    struct Case {
        QString content, name, expectedContent, skillName;
    } cases[] = {
        {QStringLiteral("# Daily review\nLook back."), QStringLiteral("Other"),
         QStringLiteral("# Daily review\nLook back.\n\n{{content}}"), QStringLiteral("Daily review")},
        {QStringLiteral("Check {{content}} twice"), QStringLiteral("Custom Skill"),
         QStringLiteral("# Custom Skill\n\nCheck {{content}} twice"), QStringLiteral("Custom Skill")},
    };
    for (const Case& c : cases) {
        const Entry note = insert(Entry(c.content, {.tags = QStringList{QStringLiteral("work")}}));
        const Skill s = runTask(skills.createSkillFromEntry(note, c.name));
        EXPECT_EQ(s.name(), c.skillName);
        const Entry after = stored(note.id());
        EXPECT_EQ(after.content(), c.expectedContent);
        EXPECT_EQ(after.tags(), (QStringList{QStringLiteral("work"), QStringLiteral("skill")}));
        EXPECT_TRUE(after.filename()->startsWith(QStringLiteral("skills/")));
    }

    // A blank skill gets a starter template, only the "skill" tag, and is archived. It is the only
    // note in this test that fires the create callback.
    const Entry blank = runTask(skills.createBlankSkillEntry(QStringLiteral("Polish")));
    const Entry b = stored(blank.id());
    EXPECT_EQ(
        b.content(),
        QStringLiteral("# Polish\n\n> Describe what this skill does.\n\nWrite your prompt template "
                       "here. Use {{content}} where the note content should be inserted.\n\n{{content}}"));
    EXPECT_EQ(b.tags(), QStringList{QStringLiteral("skill")});
    EXPECT_TRUE(b.isArchived());
    EXPECT_EQ(created, QStringList{blank.id()});
    EXPECT_EQ(Skill::fromEntry(b).description(), QStringLiteral("Describe what this skill does."));

    // Deleting an unknown id completes without throwing.
    runTask(skills.deleteSkill(QStringLiteral("no-such-note")));
    runTask(skills.deleteSkill(blank.id()));
    // deleteSkill moves the note to the trash rather than removing it.
    EXPECT_TRUE(stored(blank.id()).isDeleted());
}
