/*
 * Checks NoteFileList against QStringList. sortFrom must leave the first paths in place and sort
 * the rest exactly as QStringList::sort would. A list built from a QStringList must give back the
 * same paths through at and mid. The expected order is computed by a helper rather than written
 * out, so each case lists only its input.
 */
#include "services/store/NoteFileList.h"

#include <gtest/gtest.h>

namespace {
// Gives the expected result. For paths {b, a} with first 1, only the tail {a} is sorted, giving
// {b, a}. With first equal to the size, mid returns an empty tail and the list is unchanged.
QStringList sortedFrom(QStringList paths, qsizetype first) {
    QStringList tail = paths.mid(first);
    tail.sort();
    return paths.mid(0, first) + tail;
}
} // namespace

TEST(NoteFileList, SortsTheTailInTheOrderOfASortedListOfNames) {
    const struct {
        QStringList paths;
        qsizetype first;
    } cases[] = {
        {{}, 0},
        {{QStringLiteral("only.md")}, 0},
        // Code units, not letters: capitals first, a prefix before what extends it, é after z.
        {{QStringLiteral("b.md"), QStringLiteral("a-1.md"), QStringLiteral("Zed.md"), QStringLiteral("a.md"),
          QStringLiteral("\u00e9t\u00e9.md"), QStringLiteral("z.md"), QStringLiteral("a.md.md")},
         0},
        // The paths before `first` (an earlier folder) keep their places.
        {{QStringLiteral("z.md"), QStringLiteral("y.md"), QStringLiteral("trash/c.md"),
          QStringLiteral("trash/a.md"), QStringLiteral("trash/b.md")},
         2},
        {{QStringLiteral("b.md"), QStringLiteral("a.md")}, 1},
        {{QStringLiteral("b.md"), QStringLiteral("a.md")}, 2},
    };
    for (const auto& c : cases) {
        NoteFileList list;
        for (const QString& p : c.paths)
            list.append(p);
        list.sortFrom(c.first);
        EXPECT_EQ(list.toStringList(), sortedFrom(c.paths, c.first)) << c.paths.join(u' ').toStdString();
        // sortFrom only reorders, so no path may be lost or duplicated.
        EXPECT_EQ(list.size(), c.paths.size());
    }
}

TEST(NoteFileList, HandsOutThePathsItWasGiven) {
    const QStringList paths{QStringLiteral("a.md"), QString(), QStringLiteral("archive/\u6587.md"),
                            QStringLiteral("b.md")};
    const NoteFileList list(paths);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.at(1), QString());
    EXPECT_EQ(list.at(2), QStringLiteral("archive/\u6587.md"));
    EXPECT_EQ(list.mid(0, 4), paths);
    EXPECT_EQ(list.mid(2, 10), paths.mid(2));
    EXPECT_TRUE(list.mid(4, 3).isEmpty());
    // Unlike QStringList::mid, where a length of -1 means to the end, a length of -1 here yields
    // an empty list.
    EXPECT_TRUE(list.mid(1, -1).isEmpty());
    EXPECT_TRUE(NoteFileList().isEmpty());
}
