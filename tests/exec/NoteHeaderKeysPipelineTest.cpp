// The header keys of other programs in a note file survive what the pipeline and the note
// operations write: the model's tags, an edit, a pin and archiving.
#include "FakeNativeSide.h"
#include "RunTask.h"
#include "pipeline/PipelineTestSupport.h"
#include "platform/Console.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(NoteHeaderKeysPipeline, SurviveTheModelsTagsAnEditAPinAndArchiving) {
    FakeScheduler time;
    // The fake native channel gives a fixed answer to each call the tag generator makes, so the
    // model always returns the tags lisbon and travel and the category Trips.
    FakeNativeSide native{QStringLiteral("lorelight/tag_generator")};
    native.answer(QStringLiteral("updateModelConfig"), {});
    native.answer(QStringLiteral("isAvailable"), true);
    native.answer(QStringLiteral("generateTags"), QStringList{"lisbon", "travel"});
    native.answer(QStringLiteral("generateCategories"), QStringList{"Trips"});
    MemoryTaskRows rows;
    // Task queue rows live in memory for this test. The row store is cleared again before the
    // results are read, so later tests don't inherit it.
    TaskQueueService::instance().setRowStore(&rows);
    auto& store = MarkdownStorageService::instance();
    auto& db = DatabaseService::instance();
    auto& provider = EntryProvider::instance();
    runTask(store.initialize());
    // The fixture note carries header keys the app itself never writes. The index sync that
    // follows must pick the note up so that it can be found by the id fk-scalars.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LORELIGHT_FIXTURES "/foreign-keys/scalars.md"),
                            store.notesDir() + QStringLiteral("/scalars.md")));
    runTask(db.verifyAndSyncIndex());
    const QString id = QStringLiteral("fk-scalars");
    ConsoleCapture console;

    // Tag generation is called directly here rather than through the task queue. This is the first
    // write that rewrites the note's header.
    runTask(provider._executeTagGeneration(id, QStringLiteral("Trip notes"), SkillTriggerType::onCreate));
    const Entry tagged = *runTask(db.getEntryById(id));
    EXPECT_EQ(tagged.tags(), (QStringList{"lisbon", "travel"}));
    // One update both appends text and sets the pin, so a single rewrite of the file must keep the
    // other programs' keys.
    runTask(provider.updateEntry(tagged.copyWith({.content = tagged.content() + "\n\nThe castle at noon.",
                                                  .isPinned = true}),
                                 false));
    // Archiving moves the file into the archive folder, which the filename check below relies on.
    runTask(provider.archiveEntry(id));
    TaskQueueService::instance().setRowStore(nullptr);

    const Entry archived = *runTask(db.getEntryById(id));
    EXPECT_EQ(archived.filename(), QStringLiteral("archive/scalars.md"));
    EXPECT_TRUE(archived.isPinned());
    EXPECT_TRUE(archived.content().endsWith("The castle at noon."));
    QFile file(store.notesDir() + QStringLiteral("/archive/scalars.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The exact block shows that the other programs' keys keep their order and raw scalar text and
    // still end the header right before the closing marker. On failure the whole file is printed.
    EXPECT_TRUE(bytes.contains("\ntitle: Trip to Lisbon\nauthor: Ana Sousa\ndraft: false\nweight: 3\n"
                               "date: 2024-03-05\nrating: 4.5\nslug: trip-to-lisbon\n---\n"))
        << bytes.toStdString();
}
