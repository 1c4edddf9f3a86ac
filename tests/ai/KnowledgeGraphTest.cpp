/*
 * Tests KnowledgeGraphService's scoring of related notes and its recognition of cross-note links.
 * The score comments in the first test follow 0.6 × the share of the note's categories a candidate
 * shares, plus 0.4 × the share of the note's 8 tokens it shares. Categories match regardless of
 * case, and category names also count as tokens. Results are sorted by score, kept only above a
 * threshold that drops 0.1, and capped at five. The candidate with the same id, and deleted or
 * archived candidates, never appear. The link tests fix which URLs count as note links and what id
 * comes after the prefix.
 */
#include "QtPrinters.h"
#include "platform/Console.h"
#include "services/ai/KnowledgeGraphService.h"

#include <gtest/gtest.h>

namespace {
// Builds a QStringList from UTF-8 literals so each table row stays short.
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

// Every candidate gets the body "x". By default a candidate is neither deleted nor archived, so
// the only thing that varies its score is its tags and categories.
Entry note(const char* id, QStringList tags, QStringList categories = {}, bool deleted = false,
           bool archived = false) {
    return Entry(QStringLiteral("x"), {.id = QString::fromLatin1(id),
                                       .tags = std::move(tags),
                                       .categories = std::move(categories),
                                       .isDeleted = deleted,
                                       .isArchived = archived});
}

// Keeps findRelated's order, so comparing the id lists also checks the ranking.
QStringList ids(const QList<QPair<Entry, double>>& related) {
    QStringList out;
    for (const auto& [e, s] : related)
        out << e.id();
    return out;
}
} // namespace

TEST(FindRelated, TheFiveBestAboveTheThresholdAndNeverSelfDeletedOrArchived) {
    // The tokens come from the four tags, the two lower-cased categories and the title words
    // "planning" and "garden", which makes eight tokens as the log line confirms.
    const Entry me(QStringLiteral("Planning the garden"), {.id = QStringLiteral("me-0123456789"),
                                                           .tags = list({"a", "b", "c", "d"}),
                                                           .categories = list({"Work", "Health"})});
    // The note's tokens: a, b, c, d, work, health, planning, garden.
    const QList<Entry> candidates{
        note("me-0123456789", list({"a", "b", "c", "d"}), list({"work", "health"})), // itself
        note("deleted", list({"a", "b", "c", "d"}), list({"work", "health"}), true),
        note("archived", list({"a", "b", "c", "d"}), list({"work", "health"}), false, true),
        note("r1", list({"a"})),                                          // 0.4 × 1/8 = 0.05: dropped
        note("r2", {}, list({"WORK"})),                                   // 0.6 × 1/2 + 0.4 × 1/8 = 0.35
        note("r3", list({"a", "b", "c", "d"}), list({"Work", "Health"})), // 0.6 + 0.4 × 6/8 = 0.9
        note("r4", list({"a", "b", "c"})),                            // 0.4 × 3/8 = 0.15: sixth, left out
        note("r5", list({"a", "b", "c", "d"})),                       // 0.4 × 4/8 = 0.2
        note("r6", list({"a", "b"})),                                 // 0.4 × 2/8 = 0.1: dropped
        note("r7", list({"a", "b", "c", "d", "garden", "planning"})), // 0.4 × 6/8 = 0.3
        note("r8", list({"health"})),                                 // 0.4 × 1/8 = 0.05: dropped
        note("r9", list({"a", "b", "c"}), list({"health"})),          // 0.6 × 1/2 + 0.4 × 4/8 = 0.5
    };
    // Captures the diagnostic line. In it the id is cut to its first eight characters and the
    // categories appear in lower case.
    ConsoleCapture console;
    const auto related = KnowledgeGraphService::instance().findRelated(me, candidates);
    // r4 scores 0.15, which passes the threshold, but it ranks sixth behind r5's 0.2 and is cut by
    // the five-result limit.
    EXPECT_EQ(ids(related), list({"r3", "r9", "r2", "r7", "r5"}));
    EXPECT_DOUBLE_EQ(related[0].second, 0.9);
    EXPECT_DOUBLE_EQ(related[4].second, 0.2);
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("[REL]     findRelated me-01234: tokens=8 cats={work, health}")))
        << console.lines().join(QLatin1Char('\n')).toStdString();
}

// An empty candidate list, and a candidate sharing no token at all, both give an empty result
// rather than zero-score entries.
TEST(FindRelated, NoCandidatesOrNothingSharedGivesNothing) {
    const Entry me(QStringLiteral("alone"), {.id = QStringLiteral("abc")});
    EXPECT_TRUE(KnowledgeGraphService::instance().findRelated(me, {}).isEmpty());
    EXPECT_TRUE(KnowledgeGraphService::instance().findRelated(me, {note("o", list({"zzz"}))}).isEmpty());
}

TEST(CrossNoteLinks, RecognisedByPrefixAndIdAfterIt) {
    struct Case {
        const char* url;
        bool cross;
        std::optional<QString> id;
    } cases[] = {
        {"lorelight://entry/1234-abcd", true, QStringLiteral("1234-abcd")},
        {"lorelight://entry/", true, QString()},
        {"lorelight://action/search", false, std::nullopt},
        {"https://example.org/lorelight://entry/x", false, std::nullopt},
        {"LORELIGHT://entry/x", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const LinkData link(QString::fromLatin1(c.url));
        EXPECT_EQ(KnowledgeGraphService::isCrossNoteLink(link), c.cross);
        EXPECT_EQ(KnowledgeGraphService::extractNoteId(link), c.id);
    }
}
