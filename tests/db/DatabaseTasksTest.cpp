// The task queue's rows in processing_queue.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "services/store/DatabaseService.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

using namespace dbtest;

TEST(DatabaseTasks, EnqueueStatusAndPendingRows) {
    auto& db = DatabaseService::instance();
    {
        FixedClock t1(QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::LocalTime));
        runTask(db.enqueueTask("e1", "t-old", "tagGeneration"));
        runTask(db.updateTaskStatus("t-old", "failed", QStringLiteral("boom")));
        runTask(db.enqueueTask("e1", "t-old", "tagGeneration")); // back to a fresh pending row
    }
    {
        FixedClock t2(QDateTime(QDate(2024, 1, 2), QTime(10, 0), Qt::LocalTime));
        runTask(db.enqueueTask("e2", "t-new", "linkContent"));
        runTask(db.enqueueTask("e3", "t-failed", "ocr"));
        runTask(db.updateTaskStatus("t-failed", "failed", QStringLiteral("no text")));
        runTask(db.updateTaskStatus("t-failed", "pending"));
        runTask(db.updateTaskStatus("t-failed", "failed"));
        runTask(db.enqueueTask("e4", "t-running", "sync"));
        runTask(db.updateTaskStatus("t-running", "running"));
        runTask(db.updateTaskStatus("no-such-task", "running"));
    }
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM processing_queue"), 4);

    const auto pending = runTask(db.getPendingTasks());
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].id, "t-old");
    EXPECT_EQ(pending[0].entryId, "e1");
    EXPECT_EQ(pending[0].taskType, "tagGeneration");
    EXPECT_EQ(pending[0].status, "pending");
    EXPECT_EQ(pending[0].retryCount, 0);
    EXPECT_EQ(pending[0].error, std::nullopt);
    EXPECT_EQ(pending[0].createdAt, "2024-01-01T10:00:00.000");
    EXPECT_EQ(pending[0].imageFilename, std::nullopt);
    EXPECT_EQ(pending[1].id, "t-new");
    EXPECT_EQ(pending[2].id, "t-running");

    SQLite::Database& c = connection(db);
    SQLite::Statement q(c, "SELECT error, status FROM processing_queue WHERE id = 't-failed'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "no text"); // kept through updates without an error
    EXPECT_EQ(q.getColumn(1).getString(), "failed");
    q.reset();

    runTask(db.deleteTask("t-new"));
    EXPECT_EQ(runTask(db.getPendingTasks()).size(), 2u);
}

// More rows than one statement can name: all of them go, and only they.
TEST(DatabaseTasks, DeletingManyRowsAtOnceTakesExactlyThose) {
    auto& db = DatabaseService::instance();
    QStringList doomed;
    for (int i = 0; i < 1200; ++i) {
        const QString id = QStringLiteral("t-%1").arg(i);
        runTask(db.enqueueTask(QStringLiteral("e%1").arg(i), id, "tagGeneration"));
        if (i % 4 != 0) doomed << id;
    }
    doomed << QStringLiteral("no-such-task");
    runTask(db.deleteTasks(doomed));
    const auto left = runTask(db.getPendingTasks());
    ASSERT_EQ(left.size(), 300u);
    for (const auto& row : left)
        EXPECT_EQ(row.id.mid(2).toInt() % 4, 0) << row.id.toStdString();
    runTask(db.deleteTasks({}));
    EXPECT_EQ(runTask(db.getPendingTasks()).size(), 300u);
}
