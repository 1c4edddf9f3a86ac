#include "services/pipeline/EntryProcessingRules.h"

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
    EXPECT_EQ(extractHashtags(QStringLiteral("#Work and #work, #to_do #caf\u00E9 a#b ##x")),
              (QStringList{QStringLiteral("work"), QStringLiteral("work"), QStringLiteral("to_do"),
                           QStringLiteral("caf"), QStringLiteral("b"), QStringLiteral("x")}));

    const TagMerge m =
        mergeTags({QStringLiteral("a"), QStringLiteral("photo")}, {QStringLiteral("b"), QStringLiteral("a")},
                  {QStringLiteral("c"), QStringLiteral("b")}, {QStringLiteral("Work")},
                  {QStringLiteral("Work"), QStringLiteral("Home")}, true, true);
    EXPECT_EQ(m.tags, (QStringList{QStringLiteral("a"), QStringLiteral("photo"), QStringLiteral("b"),
                                   QStringLiteral("c"), QStringLiteral("voice"), QStringLiteral("image")}));
    EXPECT_EQ(m.categories, (QStringList{QStringLiteral("Work"), QStringLiteral("Home")}));
}

TEST(EntryProcessingRules, UserFacingErrors) {
    EXPECT_EQ(userFacingAiError(QStringLiteral("model NOT_AVAILABLE")),
              QStringLiteral("On-device AI not ready."));
    EXPECT_EQ(userFacingAiError(QStringLiteral("model not found")),
              QStringLiteral("On-device AI not ready."));
    EXPECT_EQ(userFacingAiError(QStringLiteral("No tags returned from LLM")),
              QStringLiteral("No tags returned from LLM"));
}
