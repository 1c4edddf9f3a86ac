/*
 * Pins the pipeline rules for note entries: the content hash of the text, which model errors are
 * retried, hashtag extraction, merging of tags and categories, and the messages shown for model
 * errors. Each test calls the rule functions directly. The merge test also times itself on this
 * thread's CPU clock to keep the cost linear.
 */
#include "services/pipeline/EntryProcessingRules.h"
#include "ThreadClock.h"

#include <gtest/gtest.h>

using namespace EntryProcessingRules;

TEST(EntryProcessingRules, ContentHashIsTheMd5OfTheUtf8Bytes) {
    EXPECT_EQ(computeContentHash(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(computeContentHash(QStringLiteral("hello")),
              QStringLiteral("5d41402abc4b2a76b9719d911017c592"));
    // "é" is hashed as its two UTF-8 bytes C3 A9.
    EXPECT_EQ(computeContentHash(QStringLiteral("\u00E9")),
              QStringLiteral("66ddcd97cfdeabb2f6fb8a999b4bc76f"));
}

TEST(EntryProcessingRules, RetryableModelErrors) {
    // Matching depends on case. The lowercase phrase and the all-caps underscore form retry, but
    // the mixed-case "Rate Limit" does not. Both spellings of background retry, while an
    // unavailable model or an empty tag answer is final.
    struct Case {
        const char* error;
        bool retry;
    } cases[] = {
        {"PlatformException(ErrorCode 9, ...)", true},
        {"daily quota exceeded", true},
        {"hit the rate limit", true},
        {"RATE_LIMIT", true},
        {"Background usage is blocked", true},
        {"BACKGROUND not allowed", true},
        {"Rate Limit", false},
        {"NOT_AVAILABLE", false},
        {"No tags returned from LLM", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isRetryableAiError(QString::fromLatin1(c.error)), c.retry) << c.error;
}

TEST(EntryProcessingRules, HashtagsAndMerge) {
    // Tags come back lowercased and in text order, with duplicates kept. A tag ends at the first
    // letter outside ASCII, so "café" gives "caf". A hash inside a word or after another hash
    // still starts a tag.
    EXPECT_EQ(extractHashtags(QStringLiteral("#Work and #work, #to_do #caf\u00E9 a#b ##x")),
              (QStringList{QStringLiteral("work"), QStringLiteral("work"), QStringLiteral("to_do"),
                           QStringLiteral("caf"), QStringLiteral("b"), QStringLiteral("x")}));

    // The three tag lists are joined in order without repeats, and the two true flags then append
    // voice and image. Categories are joined the same way from the last two lists, keeping "Work"
    // once.
    const TagMerge m =
        mergeTags({QStringLiteral("a"), QStringLiteral("photo")}, {QStringLiteral("b"), QStringLiteral("a")},
                  {QStringLiteral("c"), QStringLiteral("b")}, {QStringLiteral("Work")},
                  {QStringLiteral("Work"), QStringLiteral("Home")}, true, true);
    EXPECT_EQ(m.tags, (QStringList{QStringLiteral("a"), QStringLiteral("photo"), QStringLiteral("b"),
                                   QStringLiteral("c"), QStringLiteral("voice"), QStringLiteral("image")}));
    EXPECT_EQ(m.categories, (QStringList{QStringLiteral("Work"), QStringLiteral("Home")}));
}

// The merge runs on the UI thread over whatever a note holds: it grows with the lists, not with
// their square (100,000 tags compared pairwise take tens of seconds).
TEST(EntryProcessingRules, MergingLongListsIsLinear) {
    QStringList own, more;
    for (int i = 0; i < 50000; ++i) {
        own << QStringLiteral("own-%1").arg(i);
        more << QStringLiteral("own-%1").arg(i + 25000) << QStringLiteral("new-%1").arg(i);
    }
    const double start = threadCpuMs();
    // own holds own-0 to own-49999. more repeats own-25000 to own-49999 and adds own-50000 to
    // own-74999 plus new-0 to new-49999. So 125,000 distinct names survive, the second more adds
    // nothing, and the tags gain the three fixed ones ending with image.
    const TagMerge m = mergeTags(own, more, more, own, more, true, true);
    const double took = threadCpuMs() - start;
    EXPECT_EQ(m.tags.size(), 50000 + 25000 + 50000 + 3);
    EXPECT_EQ(m.categories.size(), 50000 + 25000 + 50000);
    EXPECT_EQ(m.tags.last(), QStringLiteral("image"));
    EXPECT_LT(took, 1000.0);
}

TEST(EntryProcessingRules, UserFacingErrors) {
    // A NOT_AVAILABLE code and a model that is not found both map to the same ready message. Any
    // other error text passes through unchanged.
    EXPECT_EQ(userFacingAiError(QStringLiteral("model NOT_AVAILABLE")),
              QStringLiteral("On-device AI not ready."));
    EXPECT_EQ(userFacingAiError(QStringLiteral("model not found")),
              QStringLiteral("On-device AI not ready."));
    EXPECT_EQ(userFacingAiError(QStringLiteral("No tags returned from LLM")),
              QStringLiteral("No tags returned from LLM"));
}
