/*
 * Checks how RelatedNoteScorer turns note text into significant words and how it scores another
 * note's tags, categories and text against the note given to its constructor. The tests pin the
 * word rules, the 25-word cap, and the 0.6 category / 0.4 token weighting at and around the 0.12
 * threshold.
 */
#include "services/ai/RelatedNoteScorer.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// Splits Latin-1 test text on spaces and drops empty pieces, so an expected word list can be
// written as one string.
QStringList words(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
} // namespace

// Expected words are lower-cased. "abc1defg", "hello_world" and "2024" vanish entirely because
// digits and underscores join a run instead of ending it. A non-ASCII letter ends a run and leaves
// pieces such as "caf" or "sum", which are too short to count.
TEST(RelatedNoteScorer, SignificantWordsAreAsciiLetterRunsOfFourOrMore) {
    struct Case {
        const char* label;
        QString content;
        QStringList expected;
    } cases[] = {
        {"short words and case", QStringLiteral("The CAT sat on Mats and Hats"), words("mats hats")},
        {"stop words in any case", QStringLiteral("This NOTES Note notes with Garden"), words("garden")},
        {"all 26 stop words",
         QStringLiteral(
             "this that with have will from they been more also some were than when what your into just "
             "here there then very even back note notes theres"),
         words("theres")},
        {"digits and underscores glue to a run", QStringLiteral("abc1defg word2 hello_world 2024 plain"),
         words("plain")},
        {"non-ASCII letters break a word", QString::fromUtf8("café naïve résumé crème brûlée apple"),
         QStringList{QStringLiteral("apple")}},
        {"punctuation separates", QStringLiteral("rock-climbing, (hiking)!"), words("rock climbing hiking")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RelatedNoteScorer::significantWords(c.content), c.expected);
    }
}

// Twenty-four "same" plus "twentyfifth" make 25 entries, so repeats count toward the cap. "this"
// is a stop word and takes no slot, which puts "sixth" and "seventh" past the cap.
TEST(RelatedNoteScorer, OnlyTheFirst25SignificantWordsCountRepeatsIncluded) {
    QString content;
    for (int i = 0; i < 24; ++i)
        content += QStringLiteral("same ");
    content += QStringLiteral("twentyfifth this sixth seventh");
    const QStringList w = RelatedNoteScorer::significantWords(content);
    ASSERT_EQ(w.size(), 25);
    EXPECT_EQ(w.last(), QStringLiteral("twentyfifth"));

    // A word past the 25th never counts towards relatedness.
    const RelatedNoteScorer scorer({}, {}, content);
    // Only distinct tokens count here: {same, twentyfifth}.
    EXPECT_EQ(scorer.tokenCount(), 2u);
    EXPECT_EQ(scorer.score({}, {}, QStringLiteral("sixth seventh")), 0.0);
}

// Expected scores follow 0.6 × shared/combined categories plus 0.4 × shared/combined tokens.
// Tokens mix lower-cased tags, categories and significant content words. Tags are not held to the
// four-letter rule, so "aa" counts as a token.
TEST(RelatedNoteScorer, ScoresAtAndAroundTheThreshold) {
    const auto list = [](const char* s) { return words(s); };
    struct Case {
        const char* label;
        QStringList noteTags, noteCats;
        QString noteText;
        QStringList tags, cats;
        QString text;
        double score;
    } cases[] = {
        // Categories Work+Health against Work: 0.6 × 1/2, and the token sets {work, health} and {work}: 0.4 ×
        // 1/2.
        {"only a shared category, any case", {}, list("Work Health"), {}, {}, list("WORK"), {}, 0.3 + 0.2},
        {"nothing shared",
         list("alpha"),
         {},
         QStringLiteral("garden"),
         list("beta"),
         {},
         QStringLiteral("kitchen"),
         0.0},
        // Three shared tokens out of ten, no categories on either side: exactly 0.12.
        {"exactly the threshold",
         list("aa bb cc dd ee ff g1"),
         {},
         {},
         list("aa bb cc h1 i1 j1"),
         {},
         {},
         0.12},
        {"just under",
         list("aa bb cc dd ee ff g1 k1"),
         {},
         {},
         list("aa bb cc h1 i1 j1"),
         {},
         {},
         0.4 * 3 / 11},
        {"tags and categories are lower-cased into one token set",
         list("Travel"),
         {},
         {},
         {},
         list("travel"),
         {},
         0.4},
        {"content words meet tags",
         list("garden"),
         {},
         {},
         {},
         {},
         QStringLiteral("My Garden grows"),
         0.4 * 1 / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RelatedNoteScorer scorer(c.noteTags, c.noteCats, c.noteText);
        const double s = scorer.score(c.tags, c.cats, c.text);
        // A double comparison with a small tolerance, since values such as 0.4 × 3 / 11 are not
        // exact in floating point.
        EXPECT_DOUBLE_EQ(s, c.score);
    }
    // These checks compare against the constant itself, so changing the threshold's value breaks
    // one of them: 3 shared of 10 gives 0.12, and 3 of 11 gives about 0.109.
    const RelatedNoteScorer atThreshold(list("aa bb cc dd ee ff g1"), {}, {});
    EXPECT_GE(atThreshold.score(list("aa bb cc h1 i1 j1"), {}, {}), RelatedNoteScorer::threshold);
    const RelatedNoteScorer under(list("aa bb cc dd ee ff g1 k1"), {}, {});
    EXPECT_LT(under.score(list("aa bb cc h1 i1 j1"), {}, {}), RelatedNoteScorer::threshold);
}
