// The drawer's developer actions and what they say: the success texts only after a success, the
// failure's own text otherwise.
#include "screens/settings/DrawerController.h"

#include "RunTask.h"
#include "SyncTestSupport.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/sync/SyncProvider.h"
#include "utils/AppLogger.h"

#include <QFile>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

namespace {
// Records the text and look of every message the drawer controller emits, in order, so a test can
// compare the whole sequence; the signal's second argument is ignored.
struct Said {
    QStringList texts;
    QList<MessageBar::Look> looks;
    explicit Said(DrawerController& c) {
        QObject::connect(&c, &DrawerController::message, &c, [this](const MessageBar& bar, bool) {
            texts << bar.text;
            looks << bar.look;
        });
    }
};
} // namespace

TEST(DrawerActions, RebuildIndexSaysSuccessOnlyAfterASuccess) {
    // An initialized store holding one entry gives the first rebuild real work to do.
    runTask(MarkdownStorageService::instance().initialize());
    runTask(DatabaseService::instance().insertEntry(Entry("kept")));
    DrawerController drawer;
    Said said(drawer);
    runTask(drawer.rebuildIndex());
    EXPECT_EQ(said.texts, (QStringList{"Rebuilding index...", "Index rebuilt successfully"}));

    SQLite::Database& index = *runTask(DatabaseService::instance().database());
    // A trigger that aborts every delete from entries_index with the message "disk is full" makes
    // the second rebuild fail inside the database, so the test can check that the failure's own
    // text reaches the message.
    index.exec("CREATE TRIGGER refuse_rows BEFORE DELETE ON entries_index BEGIN SELECT RAISE(ABORT, 'disk "
               "is full'); END");
    // Earlier messages are dropped so that indexes 0 and 1 below refer only to the failing run.
    said.texts.clear();
    said.looks.clear();
    runTask(drawer.rebuildIndex());
    // Dropped right after the run so the trigger does not outlast the one rebuild it is meant to
    // break.
    index.exec("DROP TRIGGER refuse_rows");
    ASSERT_EQ(said.texts.size(), 2);
    EXPECT_EQ(said.texts[0], QStringLiteral("Rebuilding index..."));
    EXPECT_TRUE(said.texts[1].startsWith("Failed to rebuild index: ")) << said.texts[1].toStdString();
    EXPECT_TRUE(said.texts[1].contains("disk is full"));
    EXPECT_EQ(said.looks[1], MessageBar::Look::error);
    // Resets the error state that the failed rebuild may leave on EntryProvider, which is a shared
    // instance.
    EntryProvider::instance().clearError();
}

TEST(DrawerActions, DryRunSaysCompleteOnlyWhenItCompleted) {
    DrawerController drawer;
    Said said(drawer);
    // Signed out: the run is refused.
    MemorySecureStore::install();
    runTask(SyncProvider::instance().initialize());
    runTask(drawer.dryRunSync());
    EXPECT_EQ(said.texts, (QStringList{"Starting sync dry run...", "Dry run failed: Not signed in"}));
    EXPECT_EQ(said.looks.last(), MessageBar::Look::error);
}

TEST(DrawerActions, ADryRunThatCompletesSaysSo) {
    SignedInDrive drive;
    runTask(MarkdownStorageService::instance().initialize());
    runTask(SyncProvider::instance().initialize());
    // A dry run makes no Drive folders: a first real sync has made them.
    ASSERT_TRUE(runTask(SyncProvider::instance().sync()).success);
    DrawerController drawer;
    Said said(drawer);
    runTask(drawer.dryRunSync());
    EXPECT_EQ(said.texts, (QStringList{"Starting sync dry run...", "Dry run complete. Check logs."}));
}

TEST(DrawerActions, ClearingTheLogLeavesOnlyItsClearedLine) {
    AppLogger& log = AppLogger::instance();
    runTask(log.initialize());
    log.info("Test", "a line to clear");
    log.flush();
    DrawerController drawer;
    EXPECT_TRUE(runTask(drawer.logs()).contains("a line to clear"));
    runTask(drawer.clearLogs());
    QFile file(*log.logFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The file may end with a line feed, which leaves an empty last piece after the split;
    // anything more would mean lines survived the clear.
    ASSERT_GE(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("[INFO   ] [Logger] Log cleared")) << lines[0].toStdString();
    EXPECT_TRUE(lines.size() == 1 || (lines.size() == 2 && lines[1].isEmpty()));
}
