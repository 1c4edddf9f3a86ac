/*
 * Tests VersioningService, which stores earlier contents of a note as a compact JSON array in
 * versionsDir()/<id>.json, newest first and at most ten entries. Its methods return tasks that
 * runTask runs to completion. FakeScheduler fixes the clock, and ConsoleCapture checks the log
 * lines written on save and on errors. A damaged file is reported and left byte-for-byte
 * unchanged. The file also tests RecentSearchesService's ordering, deduplication and cap.
 */
#include "services/store/VersioningService.h"
#include "services/store/RecentSearchesService.h"

#include "FakeScheduler.h"
#include "RunTask.h"
#include "platform/Console.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {
// An unreadable or missing file gives an empty array.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(VersioningService, KeepsTheTenNewestVersionsAsCompactJson) {
    // With TZ at UTC, the local savedAt text is predictable.
    qputenv("TZ", "UTC");
    tzset();
    FakeScheduler clock;
    auto& versions = VersioningService::instance();
    const Entry note(QStringLiteral("v0"), {.id = QStringLiteral("n1")});
    ConsoleCapture console;
    // Eleven saves of v1 to v11, one second apart; the oldest, v1, is dropped to keep ten.
    for (int i = 1; i <= 11; ++i) {
        EXPECT_TRUE(runTask(versions.saveVersion(note.copyWith({.content = QStringLiteral("v%1").arg(i)}),
                                                 QStringLiteral("Before Summarise skill"))));
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(console.contains(
        QStringLiteral("[INFO   ] [VersioningService] Saved version for n1: Before Summarise skill")));
    const QList<EntryVersion> list = runTask(versions.getVersions(QStringLiteral("n1")));
    ASSERT_EQ(list.size(), 10);
    // Newest first: v11 leads and v2 is last.
    EXPECT_EQ(list.first().content(), QStringLiteral("v11"));
    EXPECT_EQ(list.last().content(), QStringLiteral("v2"));
    // The last save comes ten one-second advances after the first, hence 12:00:10. It is stored as
    // local time without Z.
    EXPECT_EQ(list.first().savedAt().toIso(), QStringLiteral("2026-06-15T12:00:10.000"));
    EXPECT_EQ(runTask(versions.getLatestVersion(QStringLiteral("n1")))->content(), QStringLiteral("v11"));

    const QByteArray bytes = fileBytes(VersioningService::versionsDir() + QStringLiteral("/n1.json"));
    // Keys are written in the order savedAt, content, reason, with no spaces.
    EXPECT_TRUE(bytes.startsWith(
        R"([{"savedAt":"2026-06-15T12:00:10.000","content":"v11","reason":"Before Summarise skill"},)"))
        << bytes.left(120).toStdString();
}

TEST(VersioningService, AReasonlessVersionReadsAsUnknown) {
    // The first entry has no reason and the second has a null reason, and both read as "Unknown".
    // The Z suffix marks the second savedAt as UTC.
    QDir().mkpath(VersioningService::versionsDir());
    QFile f(VersioningService::versionsDir() + QStringLiteral("/n2.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        R"([{"savedAt":"2024-01-01T10:00:00.000","content":"old"},{"savedAt":"2024-01-01T09:00:00.000Z","content":"older","reason":null}])");
    f.close();
    const auto list = runTask(VersioningService::instance().getVersions(QStringLiteral("n2")));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].reason(), QStringLiteral("Unknown"));
    EXPECT_EQ(list[1].reason(), QStringLiteral("Unknown"));
    EXPECT_TRUE(list[1].savedAt().isUtc());
}

TEST(VersioningService, NoVersionsYetGivesNothingAndMakesTheFolder) {
    // The folder must not exist at the start. getLatestVersion creates it even though it finds no
    // version.
    EXPECT_FALSE(QDir(VersioningService::versionsDir()).exists());
    EXPECT_FALSE(
        runTask(VersioningService::instance().getLatestVersion(QStringLiteral("never"))).has_value());
    EXPECT_TRUE(QDir(VersioningService::versionsDir()).exists());
}

TEST(VersioningService, ADamagedFileOrABadIdIsReportedAndLeftAlone) {
    // Each case is invalid JSON, a non-array, an unparsable time or a missing content.
    const std::pair<const char*, QByteArray> damaged[] = {
        {"not JSON", "{oops"},
        {"not an array", R"({"savedAt":"2024-01-01T10:00:00.000","content":"x"})"},
        {"bad time", R"([{"savedAt":"soon","content":"x"}])"},
        {"no content", R"([{"savedAt":"2024-01-01T10:00:00.000"}])"},
    };
    QDir().mkpath(VersioningService::versionsDir());
    const QString path = VersioningService::versionsDir() + QStringLiteral("/n3.json");
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        QFile f(path);
        // Truncate makes each case replace the previous bytes completely.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        ConsoleCapture console;
        // Saving over a damaged file fails and logs, and the check below requires the file to be
        // left exactly as written.
        EXPECT_FALSE(runTask(VersioningService::instance().saveVersion(
            Entry(QStringLiteral("new"), {.id = QStringLiteral("n3")}), QStringLiteral("r"))));
        EXPECT_TRUE(
            console.contains(QStringLiteral("[INFO   ] [VersioningService] Error saving version for n3: ")));
        EXPECT_EQ(fileBytes(path), bytes);
        // Loading the same file gives an empty list and logs an error.
        EXPECT_TRUE(runTask(VersioningService::instance().getVersions(QStringLiteral("n3"))).isEmpty());
        EXPECT_TRUE(console.contains(
            QStringLiteral("[INFO   ] [VersioningService] Error loading versions for n3: ")));
    }
    // An id that would name a path outside the versions folder is refused.
    EXPECT_FALSE(runTask(VersioningService::instance().saveVersion(
        Entry(QStringLiteral("x"), {.id = QStringLiteral("../../x")}), QStringLiteral("r"))));
    // No file is created at the path the escaping id would name.
    EXPECT_FALSE(QFile::exists(VersioningService::versionsDir() + QStringLiteral("/../../x.json")));
}

// A repeated query moves to the front instead of appearing twice. A whitespace-only query is not
// stored. " cats" is kept apart from "cats". After twelve more queries the fifteen entries are cut
// to ten, q12 down to q3.
TEST(RecentSearchesService, NewestFirstWithoutDuplicatesAtMostTen) {
    RecentSearchesService recent;
    EXPECT_TRUE(runTask(recent.getRecentSearches()).isEmpty());
    for (const char* q : {"cats", "dogs", "cats"})
        runTask(recent.addSearch(QString::fromUtf8(q)));
    EXPECT_EQ(runTask(recent.getRecentSearches()),
              (QStringList{QStringLiteral("cats"), QStringLiteral("dogs")}));
    runTask(recent.addSearch(QStringLiteral("   ")));
    runTask(recent.addSearch(QStringLiteral(" cats")));
    EXPECT_EQ(runTask(recent.getRecentSearches()),
              (QStringList{QStringLiteral(" cats"), QStringLiteral("cats"), QStringLiteral("dogs")}));
    for (int i = 1; i <= 12; ++i)
        runTask(recent.addSearch(QStringLiteral("q%1").arg(i)));
    const QStringList list = runTask(recent.getRecentSearches());
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list.first(), QStringLiteral("q12"));
    EXPECT_EQ(list.last(), QStringLiteral("q3"));
}
} // namespace
