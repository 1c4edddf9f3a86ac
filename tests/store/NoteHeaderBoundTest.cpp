// The writer never writes a header the reader refuses, whatever the note holds, and a file whose
// header the reader could not take is replaced only once the version history holds it whole.
#include "StoreFiles.h"
#include "services/store/MarkdownStorageService.h"
#include "services/store/NoteHeader.h"
#include "services/store/VersioningService.h"

#include "RunTask.h"
#include "platform/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
// Truncates any existing file. A failed open ends only this helper, not the calling test, so later
// steps still run.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A picture note with a link and tags, as the pipeline leaves it.
Entry pictureNote(const QString& content) {
    const Timestamp t = *Timestamp::parseIso(u"2024-03-05T09:07:00.000");
    return Entry(content, {.id = QStringLiteral("bound-1"),
                           .createdAt = t,
                           .updatedAt = t,
                           .tags = QStringList{QStringLiteral("harbour"), QStringLiteral("evening")},
                           .images = QList<ImageData>{ImageData(QStringLiteral("photo.jpg"))},
                           .links = QList<LinkData>{LinkData(QStringLiteral("https://example.com/a"))}});
}

// The minute is i modulo 60, padded to two digits, so i = 75 gives "09:15". The trailing round
// number makes every line distinct, which lets the suffix comparison below show exactly which
// lines survived.
QString traceLine(int i) {
    return QStringLiteral(
               "2024-03-05T09:%1:00.000 AgentService: Tags [harbour, evening] · Categories [travel] "
               "round %2")
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i);
}

struct Sizes {
    const char* name;
    qsizetype contentUnits; // past the worker bound, the note is formatted and written off the loop
    // Lines of trace in a file the note replaces: one with a long header is replaced off the loop.
    int traceInFile = 0;
};
// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Sizes& c, std::ostream* os) {
    *os << c.name;
}
class OverlongTrace : public testing::TestWithParam<Sizes> {};
} // namespace

// 4000 long lines are far too many to fit. The file must still read back cleanly, keeping its
// picture, link and tags, with only the newest trace lines in their order.
TEST_P(OverlongTrace, LosesItsOldestLinesAndTheNoteKeepsItsPictureLinksAndTags) {
    QStringList trace;
    for (int i = 0; i < 4000; ++i)
        trace << traceLine(i);
    const Entry note = pictureNote(QString(GetParam().contentUnits, u'x')).copyWith({.agentTrace = trace});
    std::optional<QString> existing;
    // Only the replacingALongHeader case writes a file first, holding the first 1000 trace lines.
    if (const int lines = GetParam().traceInFile; lines > 0) {
        existing = runTask(store().writeEntry(note.copyWith({.agentTrace = trace.mid(0, lines)})));
        // The first write's file must be past kWorkerHeaderBytes, so the replacement really takes
        // the long-header path.
        ASSERT_GT(QFileInfo(notesPath(*existing)).size(), MarkdownStorageService::kWorkerHeaderBytes);
    }
    // Capture starts after the setup write, so only the second write's warning can match below.
    ConsoleCapture console;
    const QString rel = runTask(store().writeEntry(note, existing));

    const MarkdownStorageService::ReadResult read = store().readEntryFile(rel);
    ASSERT_TRUE(read.entry);
    EXPECT_FALSE(read.recovered);
    const Entry& back = *read.entry;
    ASSERT_EQ(back.images().size(), 1);
    EXPECT_EQ(back.images().first().filename(), QStringLiteral("photo.jpg"));
    EXPECT_EQ(back.links().size(), 1);
    EXPECT_EQ(back.tags(), note.tags());
    // The newest lines, in order, as many as fit.
    ASSERT_GT(back.agentTrace().size(), 1000);
    ASSERT_LT(back.agentTrace().size(), trace.size());
    EXPECT_EQ(back.agentTrace(), trace.mid(trace.size() - back.agentTrace().size()));
    // The warning must name the same count that went missing. For example, if 2600 lines are kept,
    // it must say 1400.
    const QString dropped = QString::number(trace.size() - back.agentTrace().size());
    EXPECT_TRUE(console.contains(QStringLiteral("[WARNING] [MarkdownStorageService] Left the ") + dropped +
                                 QStringLiteral(" oldest trace lines of note bound-1 out of its file")));
}

INSTANTIATE_TEST_SUITE_P(Notes, OverlongTrace,
                         testing::Values(Sizes{"small", 200},
                                         Sizes{"large", MarkdownStorageService::kWorkerWriteUnits + 1},
                                         Sizes{"replacingALongHeader", 200, 1000}),
                         [](const testing::TestParamInfo<Sizes>& info) {
                             // The name becomes the suffix of each instantiated test's name.
                             return std::string(info.param.name);
                         });

TEST(NoteHeaderBound, AHeaderThatCannotFitIsNotWrittenAndTheFileStaysAsItWas) {
    ConsoleCapture console;
    const QString rel = runTask(store().writeEntry(pictureNote(QStringLiteral("Harbour at dusk"))));
    const QByteArray before = readBytes(notesPath(rel));
    QStringList manyTags;
    for (int i = 0; i < 20000; ++i)
        manyTags << QStringLiteral("tag-number-%1").arg(i);
    QList<LinkData> manyLinks;
    for (int i = 0; i < 6000; ++i)
        manyLinks << LinkData(QStringLiteral("https://example.com/bookmarks/%1/some-page-title").arg(i));
    // Each oversized note comes from the entry as read back from disk, so it replaces that very
    // file.
    const Entry stored = *store().readEntryFile(rel).entry;
    // Tags and links are tried separately, so either one alone must be enough to make the header
    // refuse.
    for (const Entry& tooLarge :
         {stored.copyWith({.tags = manyTags}), stored.copyWith({.links = manyLinks})}) {
        EXPECT_THROW(runTask(store().writeEntry(tooLarge, rel)), std::runtime_error);
        // The failed write must leave the file byte for byte as it was.
        EXPECT_EQ(readBytes(notesPath(rel)), before);
    }
}

TEST(NoteHeaderBound, ARecoveredFileIsReplacedOnlyWithItsTextInTheHistoryAndAnErrorInTheLog) {
    const QString rel = QStringLiteral("bad-created.md");
    const QByteArray old = readBytes(QStringLiteral(LORELIGHT_FIXTURES "/notes/bad-created.md"));
    writeBytes(notesPath(rel), old);
    ConsoleCapture console;
    const MarkdownStorageService::ReadResult read = store().readEntryFile(rel);
    ASSERT_TRUE(read.recovered);

    // A damaged version file cannot take the old text: the file is not replaced.
    QDir().mkpath(VersioningService::versionsDir());
    // The history file is named after the recovered note's id. Filling it with "{}" makes it a
    // version file that cannot take the old text.
    const QString versions = VersioningService::versionsDir() + QStringLiteral("/bad-created-1.json");
    writeBytes(versions, "{}");
    EXPECT_THROW(runTask(store().writeEntry(*read.entry, rel)), std::runtime_error);
    EXPECT_EQ(readBytes(notesPath(rel)), old);

    // With the damaged history gone, the old text can be stored and the replacement proceeds.
    QFile::remove(versions);
    runTask(store().writeEntry(*read.entry, rel));
    const auto kept = runTask(VersioningService::instance().getVersions(QStringLiteral("bad-created-1")));
    ASSERT_EQ(kept.size(), 1);
    // The single version holds the whole file as it was, decoded as UTF-8.
    EXPECT_EQ(kept.first().content(), QString::fromUtf8(old));
    EXPECT_TRUE(console.contains(QStringLiteral(
        "[ERROR  ] [MarkdownStorageService] Replacing note file bad-created.md, whose header could not be "
        "read; the file as it was is kept in the version history of note bad-created-1 | error=createdAt is "
        "missing or not a time")));
}
