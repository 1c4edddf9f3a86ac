// The insight card and the memory carousel on the real home screen, offscreen, over a real index
// on a temporary home: when they show, what they say, and where their taps lead.
#include "screens/home/HomeScreen.h"

#include "AppWindow.h"
#include "FakeScheduler.h"
#include "RunTask.h"
#include "platform/Platform.h"
#include "screens/home/MemoryCarousel.h"
#include "services/ai/InsightService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Sheet.h"
#include "widgets/TopicDigestSheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

HomeScreenController::SyncAccess noSync() {
    return {[] {}, []() -> QCoro::Task<void> { co_return; }, [] { return false; },
            []() -> QCoro::Task<SyncResult> { co_return SyncResult{}; }};
}

// A year before the fake "now" (2026-06-15), so the index gives it as today's memory.
Timestamp aYearAgo(int hour = 9) {
    return Timestamp::fromFields(QDate(2025, 6, 15), QTime(hour, 0), 0, false);
}

Entry insert(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, fields);
    runTask(DatabaseService::instance().insertEntry(e));
    return e;
}

void cacheInsights(const char* json) {
    Platform::preferences().setString(InsightService::cacheKey, QString::fromUtf8(json));
    Platform::preferences().setString(InsightService::cacheDateKey, Timestamp::nowLocal().toIso());
}

struct Window : AppWindow {
    HomeScreen* home = nullptr;

    Window()
        : AppWindow(
              [](QWidget* stack) { return new HomeScreen(&EntryProvider::instance, noSync(), stack); }) {
        home = qobject_cast<HomeScreen*>(Navigator::instance().top());
        for (int i = 0; i < 200 && !EntryProvider::instance().isInitialized(); ++i)
            settle();
        settle();
    }
    template <typename T = QWidget> T* named(const char* name) { return home->findChild<T*>(name); }
    bool carouselShown() { return named("memoryCarousel")->isVisibleTo(&root); }
    bool insightShown() { return named("insightCard")->isVisibleTo(&root); }
    QString text(const char* name) {
        auto* label = named<QLabel>(name);
        return label ? label->text() : QString();
    }
};

// Notes whose index rows say they have a picture without naming its file, as a row written before
// its picture was known does: the index gives them the stand-in image.
void forgetPicturePaths() {
    SQLite::Database* db = runTask(DatabaseService::instance().database());
    db->exec("UPDATE entries_index SET first_image_path = NULL, has_images = 1");
}

} // namespace

TEST(HomeBlocks, BothHiddenWhileSearchingSelectingOrNearbyAndBackAfter) {
    FakeScheduler time;
    insert(
        QStringLiteral("a year ago today"),
        {.createdAt = aYearAgo(), .latitude = 47.0, .longitude = 8.0, .placeName = QStringLiteral("Lake")});
    cacheInsights(R"({"topicGravity":{"topic":"Garden","totalCount":4,"monthly":[["May",2],["Jun",2]]},)"
                  R"("recurringTheme":null})");
    Window w;
    HomeScreenController& c = w.home->controller();
    c.currentLocation = []() -> QCoro::Task<std::optional<LocationData>> {
        co_return LocationData{47.001, 8.001};
    };
    ASSERT_TRUE(w.carouselShown());
    ASSERT_TRUE(w.insightShown());

    struct Case {
        const char* label;
        std::function<void()> enter, leave;
    } cases[] = {
        {"searching", [&] { QTest::keyClicks(w.named<QLineEdit>("searchField"), "lake"); },
         [&] { QTest::mouseClick(w.named("clearSearch"), Qt::LeftButton); }},
        {"selection mode",
         [&] {
             c._isMultiSelectMode = true;
             emit c.changed();
         },
         [&] {
             c._isMultiSelectMode = false;
             emit c.changed();
         }},
        {"nearby filter", [&] { runTask(c._toggleNearbyFilter()); },
         [&] { QTest::mouseClick(w.named("nearbyClose"), Qt::LeftButton); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        k.enter();
        w.settle();
        EXPECT_FALSE(w.carouselShown());
        EXPECT_FALSE(w.insightShown());
        k.leave();
        w.settle();
        EXPECT_TRUE(w.carouselShown());
        EXPECT_TRUE(w.insightShown());
    }
}

TEST(HomeBlocks, ADismissedCarouselStaysHiddenForTheRestOfTheDay) {
    FakeScheduler time;
    insert(QStringLiteral("a year ago today"), {.createdAt = aYearAgo()});
    insert(QStringLiteral("a year ago tomorrow"), {.createdAt = aYearAgo().addSecs(24 * 3600)});
    {
        Window w;
        ASSERT_TRUE(w.carouselShown());
        EXPECT_EQ(w.text("memoryCarouselLabel"), "From your archive");
        EXPECT_EQ(w.text("memoryLabel"), "One year ago today");
        QTest::mouseClick(w.named("memoryDismiss"), Qt::LeftButton);
        w.settle();
        EXPECT_FALSE(w.carouselShown());
    }
    Window again; // a restart on the same day
    EXPECT_FALSE(again.carouselShown());
    time.advance(std::chrono::hours(24));
    Window tomorrow;
    EXPECT_FALSE(tomorrow.named<MemoryCarousel>("memoryCarousel")->memories().isEmpty())
        << "the next day asks the index again";
}

namespace {
// Today's insights as cached; the card's header and title, and the digest a tap on it opens.
void expectInsightOpensDigest(const char* insights, const char* header, const char* title,
                              const char* topic) {
    FakeScheduler time;
    insert(QStringLiteral("chess opening"), {.tags = QStringList{QStringLiteral("chess")}});
    insert(QStringLiteral("garden bed"), {.tags = QStringList{QStringLiteral("Garden")}});
    insert(QStringLiteral("a party"), {.tags = QStringList{QStringLiteral("party")}});
    cacheInsights(insights);
    Window w;
    ASSERT_TRUE(w.insightShown());
    EXPECT_EQ(w.text("insightCardLabel"), header);
    EXPECT_EQ(w.text("insightTitle"), title);
    QTest::mouseClick(w.named("insightBox"), Qt::LeftButton);
    w.settle();
    Sheet* sheet = Sheet::top(&w.root);
    ASSERT_NE(sheet, nullptr);
    auto* digest = qobject_cast<TopicDigestSheet*>(sheet->content());
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(digest->findChild<QLabel*>("digestTopic")->text(), topic);
    EXPECT_EQ(digest->findChildren<QWidget*>("digestTile").size(), 1);
}
} // namespace

TEST(HomeBlocks, TheInsightCardOpensTheDigestOfItsTopic) {
    expectInsightOpensDigest(
        R"({"topicGravity":{"topic":"Garden","totalCount":4,"monthly":[["May",2],["Jun",2]]},)"
        R"("recurringTheme":{"theme":"Chess","count":3,"monthSpan":2}})",
        "A theme is forming", "Garden", "Garden");
}

TEST(HomeBlocks, WithoutATopicTheInsightCardOpensTheDigestOfTheRecurringTheme) {
    expectInsightOpensDigest(
        R"({"topicGravity":null,"recurringTheme":{"theme":"Chess","count":3,"monthSpan":2}})",
        "You keep coming back to this", "Chess", "Chess");
}

TEST(HomeBlocks, ADismissedInsightCardStaysHiddenForTheRun) {
    FakeScheduler time;
    cacheInsights(R"({"topicGravity":null,"recurringTheme":{"theme":"Chess","count":3,"monthSpan":2}})");
    Window w;
    ASSERT_TRUE(w.insightShown());
    EXPECT_EQ(w.text("insightTitle"), "Chess");
    QTest::mouseClick(w.named("insightDismiss"), Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(w.insightShown());
    QTest::keyClicks(w.named<QLineEdit>("searchField"), "x");
    QTest::mouseClick(w.named("clearSearch"), Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(w.insightShown());
}

TEST(HomeBlocks, AMemoryOpensItsNoteAndTheDetailResultIsHandled) {
    FakeScheduler time;
    const Entry memory = insert(QStringLiteral("a year ago today"), {.createdAt = aYearAgo()});
    Window w;
    QString opened;
    QVariantMap answer;
    Navigator::instance().registerRoute("detail", [&](const QVariantMap& args) {
        opened = args.value("entryId").toString();
        auto* screen = new Screen();
        QMetaObject::invokeMethod(
            screen, [answer] { Navigator::instance().pop(answer); }, Qt::QueuedConnection);
        return screen;
    });
    for (const QVariantMap& result : {QVariantMap{{"searchTag", "garden"}},
                                      QVariantMap{{"action", "archived"}, {"entryId", memory.id()}}}) {
        answer = result;
        QTest::mouseClick(w.named("memoryTile"), Qt::LeftButton);
        w.settle();
        EXPECT_EQ(opened, memory.id());
    }
    EXPECT_TRUE(w.named<QLineEdit>("searchField")->text().isEmpty())
        << "a tag search from a memory does nothing";
    EXPECT_EQ(w.bars->currentText(), "Note archived");
    EXPECT_EQ(w.bars->currentAction(), "Undo");
}

TEST(MemoryCarousel, ThePageInViewComesAtOnceAndTheOthersInTheirOrderALaterTurn) {
    const QList<Entry> memories{Entry(QStringLiteral("first memory")), Entry(QStringLiteral("second memory")),
                                Entry(QStringLiteral("third memory"))};
    auto tileNames = [](const MemoryCarousel& c) {
        QStringList names;
        for (const QWidget* t : c.findChildren<QWidget*>(QStringLiteral("memoryTile")))
            names << t->accessibleName().section(QStringLiteral(", "), 0, 0);
        return names;
    };
    {
        MemoryCarousel carousel;
        carousel.setMemories(memories);
        EXPECT_EQ(tileNames(carousel), QStringList{"first memory"});
        EXPECT_TRUE(carousel.showsDots()) << "the dots count every memory from the start";
        QCoreApplication::sendPostedEvents(&carousel, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(&carousel, QEvent::MetaCall);
        EXPECT_EQ(tileNames(carousel), (QStringList{"first memory", "second memory", "third memory"}));
    }
    MemoryCarousel carousel;
    carousel.setMemories(memories);
    carousel.setCurrentPage(2);
    EXPECT_EQ(carousel.currentPage(), 2);
    EXPECT_EQ(tileNames(carousel), (QStringList{"first memory", "second memory", "third memory"}))
        << "a page turned to before its turn is made at once";
    QCoreApplication::sendPostedEvents(&carousel, QEvent::MetaCall);
    EXPECT_EQ(tileNames(carousel).size(), 3);
}

TEST(MemoryCarousel, PagesDotsAndTheIndexStandInPicture) {
    FakeScheduler time;
    for (int i = 0; i < 3; ++i)
        insert(QStringLiteral("memory %1").arg(i),
               {.createdAt = aYearAgo(9 + i),
                .categories = QStringList{QStringLiteral("First"), QStringLiteral("Second")},
                .images = QList<ImageData>{ImageData::fromPath(QStringLiteral("/nowhere/p%1.jpg").arg(i))}});
    forgetPicturePaths();
    Window w;
    auto* carousel = w.named<MemoryCarousel>("memoryCarousel");
    ASSERT_EQ(carousel->memories().size(), 3);
    EXPECT_TRUE(w.named("memoryDots")->isVisibleTo(&w.root));
    EXPECT_TRUE(w.home->findChildren<QWidget*>("memoryPicture").isEmpty())
        << "the stand-in image is no picture";
    EXPECT_EQ(w.text("memoryCategory"), "First");
    QTest::keyClick(w.named("memoryPager"), Qt::Key_Right);
    QTest::keyClick(w.named("memoryPager"), Qt::Key_Right);
    QTest::keyClick(w.named("memoryPager"), Qt::Key_Right);
    EXPECT_EQ(carousel->currentPage(), 2) << "the last page stays the last";
    emit w.home->controller().changed();
    EXPECT_EQ(carousel->currentPage(), 2) << "a rebuild of the home screen keeps the page";

    w.home->controller()._memories = {w.home->controller()._memories.first()};
    emit w.home->controller().changed();
    EXPECT_FALSE(w.named("memoryDots")->isVisibleTo(&w.root)) << "a single memory shows no dots";
}
