// A tag run through the default "Generate Tags" skill, as a new note gets it: what a runaway model
// answer may add to a note, and how often the run writes the note and reads the skills.
#include "FakeHttpServer.h"
#include "FakeNativeSide.h"
#include "PipelineTestSupport.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "platform/Scheduler.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/AgentService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class TagRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(store().initialize());
        TaskQueueService::instance().setRowStore(&rows);
        native.answer(QStringLiteral("updateModelConfig"), {});
        native.answer(QStringLiteral("isAvailable"), true);
        runTask(SkillsService::instance().seedBuiltInSkills());
        previousWritten = store().onEntryWritten;
        store().onEntryWritten = [this](const QString& id) { written << id; };
    }
    void TearDown() override {
        store().onEntryWritten = previousWritten;
        EXPECT_TRUE(native.unexpected().isEmpty()) << native.unexpected().join(", ").toStdString();
        TaskQueueService::instance().setRowStore(nullptr);
    }

    FakeScheduler time;
    FakeNativeSide native{OnDeviceAiService::channelName};
    MemoryTaskRows rows;
    QStringList written;
    std::function<void(const QString&)> previousWritten;
};

TEST_F(TagRunTest, ARunawaySkillAnswerAddsTenShortTagsAndTheNoteKeepsItsPictureAndLinks) {
    QStringList manyTags, manyCategories;
    for (int i = 0; i < 10000; ++i) {
        manyTags << QStringLiteral("tag%1").arg(i);
        manyCategories << QStringLiteral("Category %1").arg(i);
    }
    const QString huge(1 << 20, u'q');
    const struct {
        const char* label;
        QString answer;
    } cases[] = {
        {"ten thousand tags and categories",
         "tags: " + manyTags.join(", ") + "\ncategories: " + manyCategories.join(", ")},
        {"one tag and one category of a mebibyte each", "tags: " + huge + ", short\ncategories: " + huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        native.answerOnce(QStringLiteral("executeSkill"), c.answer);
        const QString picture = store().imagesDir() + QStringLiteral("/coast.jpg");
        const Entry note(QStringLiteral("Trip to the coast"),
                         {.images = QList<ImageData>{ImageData::fromPath(picture)},
                          .links = QList<LinkData>{LinkData(QStringLiteral("https://example.org/coast"),
                                                            {.title = QStringLiteral("Coast")})}});
        runTask(db().insertEntry(note));
        runTask(provider()._executeTagGeneration(note.id(), note.content(), SkillTriggerType::onCreate));

        // Read from the file itself: what the next start and every later save see.
        const auto indexed = runTask(db().getEntryById(note.id()));
        ASSERT_TRUE(indexed && indexed->filename());
        const auto e = runTask(store().readEntry(*indexed->filename()));
        ASSERT_TRUE(e);
        ASSERT_EQ(e->images().size(), 1);
        EXPECT_EQ(e->images().first().filename(), QStringLiteral("coast.jpg"));
        ASSERT_EQ(e->links().size(), 1);
        EXPECT_EQ(e->links().first().url(), QStringLiteral("https://example.org/coast"));

        QStringList modelTags = e->tags();
        modelTags.removeAll(QStringLiteral("photo"));
        modelTags.removeAll(QStringLiteral("image"));
        EXPECT_EQ(e->tags().size() - modelTags.size(), 2) << "the kind tags of a photo note";
        EXPECT_GE(modelTags.size(), 1);
        EXPECT_LE(modelTags.size(), OnDeviceAiService::maxListItems);
        EXPECT_GE(e->categories().size(), 1);
        EXPECT_LE(e->categories().size(), OnDeviceAiService::maxListItems);
        for (const QString& t : modelTags + e->categories())
            EXPECT_LE(t.size(), OnDeviceAiService::maxItemLength);
        for (const QString& line : e->agentTrace())
            EXPECT_LE(line.size(), AgentService::maxTraceLineLength);
    }
}

// Adding a note writes it; its tag run writes the trace with the tags in one go; the snapshot after
// it is the third and last write. The skill notes are read once for the run.
TEST_F(TagRunTest, ANewNoteIsWrittenThriceAndItsRunReadsTheSkillsOnce) {
    native.answer(QStringLiteral("executeSkill"), QStringLiteral("tags: harbour, boats\ncategories: Travel"));
    ConsoleCapture console;
    const Entry note(QStringLiteral("Boats in the harbour"));
    runTask(provider().addEntry(note));
    runTask(settleQueue());

    const auto e = runTask(db().getEntryById(note.id()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tags(), (QStringList{"harbour", "boats"}));
    EXPECT_EQ(e->categories(), QStringList{"Travel"});
    EXPECT_EQ(traceMessages(*e), (QStringList{"AgentService: Pipeline planned — Generate tags & categories",
                                              "AgentService: Starting tag & category generation",
                                              "AgentService: Tags [harbour, boats] · Categories [Travel]"}));
    EXPECT_TRUE(e->contentSnapshot());
    EXPECT_EQ(written.count(note.id()), 3) << written.join(", ").toStdString();
    int skillLoads = 0;
    for (const QString& line : console.lines())
        skillLoads += line.contains(QStringLiteral("[SkillsService] Loaded ")) ? 1 : 0;
    EXPECT_EQ(skillLoads, 1);
    EXPECT_EQ(native.callCount(QStringLiteral("executeSkill")), 1);
}

// A link note: the fetch stores its trace line with the page it fetched, in the one save that its
// renaming to the page's title follows.
TEST_F(TagRunTest, ALinkFetchWritesItsTraceWithThePage) {
    native.answer(QStringLiteral("executeSkill"), QStringLiteral("tags: moon\ncategories: Science"));
    FakeHttpServer server;
    server.onGet("/moon", {200,
                           {{"Content-Type", "text/html; charset=utf-8"}},
                           "<html><head><title>Moon Landing Facts</title></head><body><article><p>Apollo 11 "
                           "landed in 1969.</p></article></body></html>"});
    const QString url = server.url("/moon").toString();
    const Entry note(url);
    // The page comes over a real socket, answered on another thread: virtual time holds until it is
    // in (the second write), or a slow thread on a loaded machine lets its time limit pass first.
    runTask(provider().addEntry(note), VirtualTime::Hold);
    ASSERT_TRUE(pumpUntil([&] { return written.count(note.id()) >= 2; }));
    runTask(settleQueue());

    const auto e = runTask(db().getEntryById(note.id()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tags(), QStringList{"moon"});
    EXPECT_TRUE(traceMessages(*e).contains("AgentService: Fetched content for 1 URL(s) — " + url));
    // Added; the page with its trace line; the rename; the tags with theirs; the snapshot.
    EXPECT_EQ(written.count(note.id()), 5) << written.join(", ").toStdString();
}

} // namespace
