/*
 * Tests OnDeviceAiService against a FakeNativeSide that records every method call on the
 * tag-generator channel and answers, fails or holds it as told. The cases cover the exact argument
 * maps for each request, the 3500-unit cut, the early return on blank input, how platform errors
 * and odd answers become error text, the clean-up of list answers, the 120-second timeouts under
 * FakeScheduler, availability caching, and how model settings are stored and sent. The table from
 * requests() drives the loops that apply to every request. textCall and listCall fold the two
 * result types into one Outcome so a single loop can check them all.
 */
#include "services/ai/OnDeviceAiService.h"
#include "FakeNativeSide.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {
// The channel name the fake listens on; it also appears in every no-handler error text.
const QString kChannel = QStringLiteral("lorelight/tag_generator");

// Both result shapes folded into one, so one table drives the six requests.
struct Outcome {
    // Only text requests fill text, and only list requests fill items. error is set on any
    // failure.
    std::optional<QString> text;
    QStringList items;
    std::optional<QString> error;
};

using Call = std::function<QCoro::Task<Outcome>(OnDeviceAiService&)>;

// Adapts a text request to a Call: the result's text and error are copied over and items stays
// empty.
Call textCall(std::function<QCoro::Task<AiTextResult>(OnDeviceAiService&)> f) {
    return [f](OnDeviceAiService& ai) -> QCoro::Task<Outcome> {
        AiTextResult r = co_await f(ai);
        co_return Outcome{r.text, {}, r.error};
    };
}
// Adapts a list request to a Call: text stays nullopt and only the items and error are carried
// over.
Call listCall(std::function<QCoro::Task<AiListResult>(OnDeviceAiService&)> f) {
    return [f](OnDeviceAiService& ai) -> QCoro::Task<Outcome> {
        AiListResult r = co_await f(ai);
        co_return Outcome{std::nullopt, r.items, r.error};
    };
}

struct Request {
    const char* label;
    // The native method the request is expected to call. generateImageTitle does not have its own
    // method; it sends an executeSkill call with a prompt it builds itself.
    QString method;
    Call call;
    QVariantMap arguments;
    QVariant answer; // a good answer of the right type
    // The error expected when the native side answers with a null value.
    QString noResult;
    // The message expected after "TimeoutException: " when the call is held past the time limit.
    QString timeoutMessage;
};

QList<Request> requests() {
    const QStringList labels{QStringLiteral("dog"), QStringLiteral("beach")};
    const QStringList context{QStringLiteral("note one"), QStringLiteral("note two")};
    // The whole prompt generateImageTitle must send, with the description and the labels joined by
    // ", " set into a fixed template.
    const QString titlePrompt = QStringLiteral("You are titling a photo note. Based on the image description "
                                               "and detected labels below, write a concise "
                                               "title of 3 to 6 words. Output ONLY the title, no "
                                               "punctuation, no quotes, no explanation.\n\nDescription: "
                                               "A dog on a beach\nLabels: dog, beach\n\nTitle:");
    return {
        {"executeSkill",
         QStringLiteral("executeSkill"),
         textCall([](auto& ai) { return ai.executeSkill(QStringLiteral("Summarise: hi")); }),
         {{QStringLiteral("prompt"), QStringLiteral("Summarise: hi")}},
         QStringLiteral("ok"),
         QStringLiteral("No result returned from LLM"),
         QStringLiteral("Skill execution timed out")},
        {"generateImageTitle",
         QStringLiteral("executeSkill"),
         textCall([labels](auto& ai) {
             return ai.generateImageTitle(labels, QStringLiteral("A dog on a beach"));
         }),
         {{QStringLiteral("prompt"), titlePrompt}},
         QStringLiteral("Dog at the beach"),
         QStringLiteral("No result returned from LLM"),
         QStringLiteral("Skill execution timed out")},
        {"describeImage",
         QStringLiteral("describeImage"),
         textCall([labels](auto& ai) { return ai.describeImageFromLabels(labels); }),
         {{QStringLiteral("labels"), labels}},
         QStringLiteral("A dog"),
         QStringLiteral("No description returned from LLM"),
         QStringLiteral("Image description timed out")},
        {"generateTags",
         QStringLiteral("generateTags"),
         listCall([](auto& ai) { return ai.generateTags(QStringLiteral("Trip to Paris")); }),
         {{QStringLiteral("content"), QStringLiteral("Trip to Paris")}},
         QStringList{QStringLiteral("travel")},
         QStringLiteral("No tags returned from LLM"),
         QStringLiteral("Tag generation timed out")},
        {"generateCategories",
         QStringLiteral("generateCategories"),
         listCall([](auto& ai) { return ai.generateCategories(QStringLiteral("Trip to Paris")); }),
         {{QStringLiteral("content"), QStringLiteral("Trip to Paris")}},
         QStringList{QStringLiteral("Travel")},
         QStringLiteral("No categories returned from LLM"),
         QStringLiteral("Category generation timed out")},
        {"formatTranscript",
         QStringLiteral("formatTranscript"),
         textCall([](auto& ai) { return ai.formatTranscript(QStringLiteral("um so yeah")); }),
         {{QStringLiteral("transcript"), QStringLiteral("um so yeah")}},
         QStringLiteral("So, yes."),
         QStringLiteral("No formatted transcript returned from LLM"),
         QStringLiteral("Transcript formatting timed out")},
        {"answerQuery",
         QStringLiteral("answerQuery"),
         textCall(
             [context](auto& ai) { return ai.answerQuery(QStringLiteral("What did I note?"), context); }),
         {{QStringLiteral("query"), QStringLiteral("What did I note?")},
          {QStringLiteral("context"), context}},
         QStringLiteral("Two things"),
         QStringLiteral("No response from LLM"),
         QStringLiteral("AI query timed out")},
    };
}

// A request counts as a list request when its good answer is a QStringList. The wrong-type test
// uses this to pick a mismatched answer.
bool isList(const Request& r) {
    return r.answer.typeId() == QMetaType::QStringList;
}

// A client whose start-up settings send has been answered and forgotten, so only the test's own
// calls are on record.
class ModelClient : public ::testing::Test {
protected:
    // The service sends updateModelConfig while it is being constructed, so that method is
    // answered first. clearCalls then forgets that send, so tests count only their own calls.
    ModelClient() {
        native.answer(QStringLiteral("updateModelConfig"), {});
        ai = std::make_unique<OnDeviceAiService>();
        native.clearCalls();
    }
    FakeScheduler time;
    FakeNativeSide native{kChannel};
    std::unique_ptr<OnDeviceAiService> ai;
};
} // namespace

// For every request, exactly one native call goes out, carrying exactly the expected argument map,
// and the answer comes back unchanged with no error.
TEST_F(ModelClient, EveryRequestSendsItsExactArgumentsAndReturnsTheAnswer) {
    for (const Request& r : requests()) {
        SCOPED_TRACE(r.label);
        native.clearCalls();
        // Set per request, since each entry answers a different method and value type.
        native.answer(r.method, r.answer);
        const Outcome out = runTask(r.call(*ai));
        ASSERT_EQ(native.calls().size(), 1);
        EXPECT_EQ(native.calls()[0].method, r.method);
        EXPECT_EQ(native.calls()[0].arguments, r.arguments);
        EXPECT_FALSE(out.error.has_value());
        if (isList(r))
            EXPECT_EQ(out.items, r.answer.toStringList());
        else
            EXPECT_EQ(out.text, r.answer.toString());
    }
    EXPECT_TRUE(native.unexpected().isEmpty());
}

// Applies to executeSkill prompts and generateTags content only. Over 3500 UTF-16 units, the first
// 3500 are kept and "..." is appended, but a surrogate pair that would be split is dropped whole.
// Example: 3499 a's plus an emoji puts the pair at units 3500 and 3501, so the cut falls back to
// 3499. With 3498 a's the pair ends at unit 3500 and is kept.
TEST_F(ModelClient, PromptsAndTagInputAreCutAt3500UnitsWithoutSplittingASurrogatePair) {
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one emoji, two UTF-16 units
    struct Case {
        const char* label;
        QString input;
        QString sent;
    } cases[] = {
        {"exactly 3500", QString(3500, u'a'), QString(3500, u'a')},
        {"3501", QString(3501, u'a'), QString(3500, u'a') + QStringLiteral("...")},
        {"pair across the cut", QString(3499, u'a') + pair + QStringLiteral("bb"),
         QString(3499, u'a') + QStringLiteral("...")},
        {"pair just inside", QString(3498, u'a') + pair + QStringLiteral("b"),
         QString(3498, u'a') + pair + QStringLiteral("...")},
    };
    // answer() (not answerOnce) keeps replying to every call, so these two answers serve all four
    // cases.
    native.answer(QStringLiteral("executeSkill"), QStringLiteral("ok"));
    native.answer(QStringLiteral("generateTags"), QStringList{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        native.clearCalls();
        runTask(ai->executeSkill(c.input));
        runTask(ai->generateTags(c.input));
        ASSERT_EQ(native.calls().size(), 2);
        EXPECT_EQ(native.calls()[0].arguments.value(QStringLiteral("prompt")).toString(), c.sent);
        EXPECT_EQ(native.calls()[1].arguments.value(QStringLiteral("content")).toString(), c.sent);
    }
    // 3500 kept units plus three dots makes 3503, so the ellipsis is added beyond the limit rather
    // than counted inside it.
    EXPECT_EQ(cases[1].sent.size(), 3503);
}

// Inputs of 5000 units, well past the cut, pass through unchanged for categories, transcripts,
// labels, queries and context.
TEST_F(ModelClient, CategoriesTranscriptsLabelsAndQuestionsAreNeverCut) {
    const QString longText(5000, u'x');
    native.answer(QStringLiteral("generateCategories"), QStringList{});
    native.answer(QStringLiteral("formatTranscript"), QStringLiteral("ok"));
    native.answer(QStringLiteral("describeImage"), QStringLiteral("ok"));
    native.answer(QStringLiteral("answerQuery"), QStringLiteral("ok"));
    runTask(ai->generateCategories(longText));
    runTask(ai->formatTranscript(longText));
    runTask(ai->describeImageFromLabels({longText}));
    runTask(ai->answerQuery(longText, {longText}));
    ASSERT_EQ(native.calls().size(), 4);
    EXPECT_EQ(native.calls()[0].arguments.value(QStringLiteral("content")).toString(), longText);
    EXPECT_EQ(native.calls()[1].arguments.value(QStringLiteral("transcript")).toString(), longText);
    EXPECT_EQ(native.calls()[2].arguments.value(QStringLiteral("labels")).toStringList(),
              QStringList{longText});
    EXPECT_EQ(native.calls()[3].arguments.value(QStringLiteral("query")).toString(), longText);
    EXPECT_EQ(native.calls()[3].arguments.value(QStringLiteral("context")).toStringList(),
              QStringList{longText});
}

// Input that is only whitespace counts as empty. Text requests return a specific error text, while
// tags and categories return no error and no items. No request reaches the native side.
TEST_F(ModelClient, EmptyOrWhiteSpaceInputReturnsAtOnceWithoutACall) {
    const QString blank = QStringLiteral(" \n\t \r\n ");
    struct Case {
        const char* label;
        Call call;
        std::optional<QString> error;
    } cases[] = {
        {"prompt", textCall([&](auto& a) { return a.executeSkill(blank); }),
         QStringLiteral("Prompt cannot be empty")},
        {"labels", textCall([](auto& a) { return a.describeImageFromLabels({}); }),
         QStringLiteral("No labels to describe")},
        {"tags", listCall([&](auto& a) { return a.generateTags(blank); }), std::nullopt},
        {"categories", listCall([](auto& a) { return a.generateCategories(QString()); }), std::nullopt},
        {"transcript", textCall([&](auto& a) { return a.formatTranscript(blank); }),
         QStringLiteral("Transcript is empty")},
        {"query", textCall([&](auto& a) { return a.answerQuery(blank, {QStringLiteral("a note")}); }),
         QStringLiteral("Query cannot be empty")},
        {"context", textCall([](auto& a) { return a.answerQuery(QStringLiteral("why?"), {}); }),
         QStringLiteral("No entries to search")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome out = runTask(c.call(*ai));
        EXPECT_EQ(out.error, c.error);
        EXPECT_FALSE(out.text.has_value());
        EXPECT_TRUE(out.items.isEmpty());
    }
    EXPECT_TRUE(native.calls().isEmpty());
    // No request succeeded here, so the model never counts as warm.
    EXPECT_FALSE(ai->isModelWarm());
}

// Queued replies are used in order, so the four calls per request get, in turn: a platform error
// shown as "code: message", an error with no message shown as "code: null", a null answer that
// gives the no-result text, and a wrong-typed answer that gives "Unexpected answer of type <type>
// from <method>".
TEST_F(ModelClient, PlatformErrorsMissingAnswersAndWrongTypesBecomeErrorTexts) {
    for (const Request& r : requests()) {
        SCOPED_TRACE(r.label);
        native.failOnce(r.method, QStringLiteral("ErrorCode 9"), QStringLiteral("quota exceeded"));
        native.failOnce(r.method, QStringLiteral("NOT_AVAILABLE"), std::nullopt);
        native.answerOnce(r.method, QVariant());
        // The wrong type is always the other kind: an int where a list is expected, and a
        // QStringList where text is expected.
        native.answerOnce(r.method, isList(r) ? QVariant(42) : QVariant(QStringList{QStringLiteral("x")}));
        const QString wrongType = isList(r) ? QStringLiteral("Unexpected answer of type int from ")
                                            : QStringLiteral("Unexpected answer of type QStringList from ");

        Outcome out = runTask(r.call(*ai));
        EXPECT_EQ(out.error, QStringLiteral("ErrorCode 9: quota exceeded"));
        out = runTask(r.call(*ai));
        EXPECT_EQ(out.error, QStringLiteral("NOT_AVAILABLE: null"));
        out = runTask(r.call(*ai));
        EXPECT_EQ(out.error, r.noResult);
        out = runTask(r.call(*ai));
        EXPECT_EQ(out.error, wrongType + r.method);
        EXPECT_FALSE(out.text.has_value());
        EXPECT_TRUE(out.items.isEmpty());
    }
    // Only failures happened, so the model is still not warm.
    EXPECT_FALSE(ai->isModelWarm());
}

// An empty string is treated as no result and does not warm the model. An empty QVariantList is
// accepted as a list answer, counts as success, and does warm it.
TEST_F(ModelClient, EmptyTextIsNoResultButAnEmptyListIsASuccess) {
    native.answer(QStringLiteral("executeSkill"), QString());
    const AiTextResult text = runTask(ai->executeSkill(QStringLiteral("go")));
    EXPECT_EQ(text.error, QStringLiteral("No result returned from LLM"));
    EXPECT_FALSE(ai->isModelWarm());

    native.answer(QStringLiteral("generateTags"), QVariantList{});
    const AiListResult tags = runTask(ai->generateTags(QStringLiteral("go")));
    EXPECT_FALSE(tags.error.has_value());
    EXPECT_TRUE(tags.items.isEmpty());
    EXPECT_TRUE(ai->isModelWarm());
}

// Whatever the native side sends, a list that reaches a note is short: ten items of fifty units.
TEST_F(ModelClient, ListAnswersAreHeldToTenShortDistinctItems) {
    // The input starts with a padded "Garden", then "garden" (different only in case), an empty
    // item, and a string of 1 << 20 units, followed by 10000 more tags. The expected ten items are
    // the trimmed "Garden", the long string cut to maxItemLength, and the first eight tags; the
    // case duplicate and the empty item are dropped.
    QStringList many{QStringLiteral("  Garden "), QStringLiteral("garden"), QString(), QString(1 << 20, u'z')};
    for (int i = 0; i < 10000; ++i)
        many << QStringLiteral("tag%1").arg(i);
    native.answer(QStringLiteral("generateTags"), many);
    native.answer(QStringLiteral("generateCategories"), many);
    QStringList expected{QStringLiteral("Garden"), QString(OnDeviceAiService::maxItemLength, u'z')};
    for (int i = 0; i < 8; ++i)
        expected << QStringLiteral("tag%1").arg(i);
    EXPECT_EQ(runTask(ai->generateTags(QStringLiteral("a note"))).items, expected);
    EXPECT_EQ(runTask(ai->generateCategories(QStringLiteral("a note"))).items, expected);
}

// hold() leaves the call unanswered, so runTask has to advance virtual time. Exactly 120000 ms
// must pass before the request returns its timeout text and logs "TagGenerator: <method> timed
// out".
TEST_F(ModelClient, EachRequestTimesOutAfter120SecondsOfVirtualTime) {
    for (const Request& r : requests()) {
        SCOPED_TRACE(r.label);
        native.hold(r.method);
        ConsoleCapture console;
        const qint64 before = time.elapsedMs();
        const Outcome out = runTask(r.call(*ai));
        EXPECT_EQ(time.elapsedMs() - before, 120000);
        EXPECT_EQ(out.error, QStringLiteral("TimeoutException: ") + r.timeoutMessage);
        EXPECT_TRUE(console.lines().contains(QStringLiteral("TagGenerator: ") + r.method +
                                             QStringLiteral(" timed out")))
            << console.lines().join(QLatin1Char('\n')).toStdString();
    }
}

// A reply that arrives after the timeout must not warm the model or reach the caller. Afterwards,
// a fresh request still gets its own answer.
TEST_F(ModelClient, AnAnswerAfterTheTimeOutIsDropped) {
    native.hold(QStringLiteral("generateTags"));
    const AiListResult first = runTask(ai->generateTags(QStringLiteral("late")));
    EXPECT_EQ(first.error, QStringLiteral("TimeoutException: Tag generation timed out"));
    ASSERT_EQ(native.heldCount(), 1);

    MethodReply late = native.takeHeld();
    late.success(QStringList{QStringLiteral("too-late")});
    // Gives the late reply a chance to be delivered before checking that it changed nothing.
    pumpEvents(5ms);
    EXPECT_FALSE(ai->isModelWarm());

    // The client still works afterwards and only the fresh answer counts.
    native.answer(QStringLiteral("generateTags"), QStringList{QStringLiteral("fresh")});
    const AiListResult second = runTask(ai->generateTags(QStringLiteral("again")));
    EXPECT_EQ(second.items, QStringList{QStringLiteral("fresh")});
    EXPECT_TRUE(ai->isModelWarm());
}

// The first answer ("not available") is remembered, so three calls send only one native
// isAvailable call, and that call has no arguments. A refused settings update keeps the remembered
// answer. A successful one clears it, so the next check asks the native side again.
TEST_F(ModelClient, AvailabilityIsCachedUntilASettingsUpdateSucceeds) {
    native.answerOnce(QStringLiteral("isAvailable"), false);
    native.answer(QStringLiteral("isAvailable"), true);
    const AiAvailability no{false, QStringLiteral("On-device LLM not available on this device")};

    for (int i = 0; i < 3; ++i) {
        const AiAvailability a = runTask(ai->isAvailable());
        EXPECT_FALSE(a.available);
        EXPECT_EQ(a.error, no.error) << i;
    }
    EXPECT_EQ(native.callCount(QStringLiteral("isAvailable")), 1);
    EXPECT_TRUE(native.callsOf(QStringLiteral("isAvailable"))[0].arguments.isEmpty());

    // A refused update keeps the cached answer.
    native.failOnce(QStringLiteral("updateModelConfig"), QStringLiteral("BUSY"), QStringLiteral("not now"));
    runTask(ai->updateModelSettings(ModelSettings(ModelReleaseStage::preview, ModelPreference::fast)));
    EXPECT_FALSE(runTask(ai->isAvailable()).available);
    EXPECT_EQ(native.callCount(QStringLiteral("isAvailable")), 1);

    runTask(ai->updateModelSettings(ModelSettings(ModelReleaseStage::preview, ModelPreference::fast)));
    const AiAvailability yes = runTask(ai->isAvailable());
    EXPECT_TRUE(yes.available);
    EXPECT_FALSE(yes.error.has_value());
    EXPECT_EQ(native.callCount(QStringLiteral("isAvailable")), 2);
}

// A failed availability check is remembered just like a plain answer. Its "code: message" text is
// repeated without a second native call.
TEST_F(ModelClient, AvailabilityFailuresAreAnsweredAndCachedToo) {
    native.fail(QStringLiteral("isAvailable"), QStringLiteral("DOWNLOAD_REQUIRED"),
                QStringLiteral("downloading"));
    EXPECT_EQ(runTask(ai->isAvailable()).error, QStringLiteral("DOWNLOAD_REQUIRED: downloading"));
    EXPECT_EQ(runTask(ai->isAvailable()).error, QStringLiteral("DOWNLOAD_REQUIRED: downloading"));
    EXPECT_EQ(native.callCount(QStringLiteral("isAvailable")), 1);
}

// A remembered "not available" is asked again on a recheck; a remembered "available" is kept. Only
// a settings update that reached the native side is announced.
TEST_F(ModelClient, ARecheckAsksAgainOnlyAfterNotAvailable) {
    // Counts calls to onSettingsUpdated, which fires only when an update is accepted by the native
    // side.
    int announced = 0;
    ai->onSettingsUpdated = [&] { ++announced; };
    native.answerOnce(QStringLiteral("isAvailable"), false);
    native.answer(QStringLiteral("isAvailable"), true);
    EXPECT_FALSE(runTask(ai->isAvailable()).available);
    EXPECT_TRUE(runTask(ai->recheckAvailability()).available);
    EXPECT_TRUE(runTask(ai->recheckAvailability()).available);
    // Two calls in total: the first check, and the recheck that followed "not available". The
    // second recheck reused the remembered "available".
    EXPECT_EQ(native.callCount(QStringLiteral("isAvailable")), 2);

    native.failOnce(QStringLiteral("updateModelConfig"), QStringLiteral("BUSY"), QStringLiteral("not now"));
    runTask(ai->updateModelSettings(ModelSettings(ModelReleaseStage::preview, ModelPreference::fast)));
    EXPECT_EQ(announced, 0);
    runTask(ai->updateModelSettings(ModelSettings(ModelReleaseStage::preview, ModelPreference::fast)));
    EXPECT_EQ(announced, 1);
}

// The coroutine is started before time moves, so its isAvailable call is already held. An hour of
// virtual time passes without completing it, which shows availability has no time limit. The held
// reply then lets it finish.
TEST_F(ModelClient, AvailabilityIsAskedWithoutATimeLimit) {
    native.hold(QStringLiteral("isAvailable"));
    bool done = false;
    AiAvailability got;
    auto task = [](OnDeviceAiService* a, bool* d, AiAvailability* out) -> QCoro::Task<void> {
        *out = co_await a->isAvailable();
        *d = true;
    }(ai.get(), &done, &got);
    time.advance(1h);
    EXPECT_FALSE(done);
    native.takeHeld().success(true);
    runTask(std::move(task));
    EXPECT_TRUE(got.available);
}

// The stage and preference are stored under the ai_model_* keys as lower-case names, and sent to
// the native side upper-cased.
TEST_F(ModelClient, SettingsUpdateStoresBothKeysAndSendsUpperCasedNames) {
    runTask(ai->updateModelSettings(ModelSettings(ModelReleaseStage::preview, ModelPreference::fast)));
    ASSERT_EQ(native.calls().size(), 1);
    EXPECT_EQ(native.calls()[0].method, QStringLiteral("updateModelConfig"));
    EXPECT_EQ(native.calls()[0].arguments,
              (QVariantMap{{QStringLiteral("releaseStage"), QStringLiteral("PREVIEW")},
                           {QStringLiteral("preference"), QStringLiteral("FAST")}}));
    EXPECT_EQ(Platform::preferences().getString(QStringLiteral("ai_model_release_stage")),
              QStringLiteral("preview"));
    EXPECT_EQ(Platform::preferences().getString(QStringLiteral("ai_model_preference")),
              QStringLiteral("fast"));
}

// A refused update is logged, but the settings are still stored. A new service reads them back and
// sends STABLE/FAST in its start-up call.
TEST_F(ModelClient, RefusedSettingsUpdateIsLoggedAndTheSettingsAreSentAgainAtTheNextStart) {
    native.fail(QStringLiteral("updateModelConfig"), QStringLiteral("BAD"), QStringLiteral("nope"));
    ConsoleCapture console;
    runTask(ai->updateModelSettings(ModelSettings(ModelReleaseStage::stable, ModelPreference::fast)));
    EXPECT_TRUE(
        console.lines().contains(QStringLiteral("TagGenerator: Failed to update model config: nope")));

    native.clearCalls();
    native.answer(QStringLiteral("updateModelConfig"), {});
    OnDeviceAiService restarted;
    ASSERT_EQ(native.callCount(QStringLiteral("updateModelConfig")), 1);
    EXPECT_EQ(native.calls()[0].arguments.value(QStringLiteral("preference")).toString(),
              QStringLiteral("FAST"));
    EXPECT_EQ(native.calls()[0].arguments.value(QStringLiteral("releaseStage")).toString(),
              QStringLiteral("STABLE"));
}

// Missing, empty or unknown stored values fall back to stable and full. Names match only in lower
// case, so "PREVIEW" falls back too.
TEST_F(ModelClient, StoredSettingsAreReadWithTheirDefaults) {
    struct Case {
        std::optional<QString> stage, preference;
        ModelSettings expected;
    } cases[] = {
        {std::nullopt, std::nullopt, ModelSettings(ModelReleaseStage::stable, ModelPreference::full)},
        {QStringLiteral("preview"), QStringLiteral("fast"),
         ModelSettings(ModelReleaseStage::preview, ModelPreference::fast)},
        {QStringLiteral("PREVIEW"), QStringLiteral("turbo"),
         ModelSettings(ModelReleaseStage::stable, ModelPreference::full)},
        {QString(), QStringLiteral("full"), ModelSettings(ModelReleaseStage::stable, ModelPreference::full)},
    };
    auto& prefs = Platform::preferences();
    for (const Case& c : cases) {
        prefs.remove(OnDeviceAiService::releaseStageKey);
        prefs.remove(OnDeviceAiService::preferenceKey);
        if (c.stage) prefs.setString(OnDeviceAiService::releaseStageKey, *c.stage);
        if (c.preference) prefs.setString(OnDeviceAiService::preferenceKey, *c.preference);
        EXPECT_TRUE(ai->getModelSettings() == c.expected)
            << c.stage.value_or(QStringLiteral("-")).toStdString() << "/"
            << c.preference.value_or(QStringLiteral("-")).toStdString();
    }
}

TEST(ModelSettingsValue, NamesCopiesAndEquality) {
    EXPECT_EQ(displayName(ModelReleaseStage::stable), QStringLiteral("Stable"));
    EXPECT_EQ(displayName(ModelReleaseStage::preview), QStringLiteral("Preview"));
    EXPECT_EQ(displayName(ModelPreference::full), QStringLiteral("Full"));
    EXPECT_EQ(displayName(ModelPreference::fast), QStringLiteral("Fast"));

    const ModelSettings base(ModelReleaseStage::preview, ModelPreference::full);
    // copyWith takes the preference first and the release stage second. Passing nullopt leaves
    // that field unchanged.
    EXPECT_TRUE(base.copyWith() == base);
    EXPECT_TRUE(base.copyWith(ModelPreference::fast) ==
                ModelSettings(ModelReleaseStage::preview, ModelPreference::fast));
    EXPECT_TRUE(base.copyWith(std::nullopt, ModelReleaseStage::stable) ==
                ModelSettings(ModelReleaseStage::stable, ModelPreference::full));
    EXPECT_FALSE(base == ModelSettings());
    EXPECT_EQ(qHash(base), qHash(ModelSettings(ModelReleaseStage::preview, ModelPreference::full)));
}

// No fake is attached to the channel here, so every call fails at once with a no-handler error.
// The constructor's start-up send is not awaited, so its failure reaches the detach sink tagged
// "OnDeviceAiService".
TEST(ModelClientWithoutHandler, EveryRequestReturnsTheNoHandlerTextAndStartUpOnlyLogs) {
    FakeScheduler time;
    QStringList detachedFailures;
    setDetachFailureSink(
        [&](const QString& tag, const QString& error) { detachedFailures << tag + ": " + error; });

    OnDeviceAiService ai; // its start-up send fails for want of a handler
    ASSERT_EQ(detachedFailures.size(), 1);
    EXPECT_EQ(detachedFailures[0],
              QStringLiteral("OnDeviceAiService: No handler for method updateModelConfig on channel ") +
                  kChannel);

    for (const Request& r : requests()) {
        SCOPED_TRACE(r.label);
        const Outcome out = runTask(r.call(ai));
        EXPECT_EQ(out.error,
                  QStringLiteral("No handler for method %1 on channel %2").arg(r.method, kChannel));
    }
    const AiAvailability a = runTask(ai.isAvailable());
    EXPECT_FALSE(a.available);
    EXPECT_EQ(a.error, QStringLiteral("No handler for method isAvailable on channel ") + kChannel);
    EXPECT_FALSE(ai.isModelWarm());
    // Zero elapsed virtual time shows that no failing request waited for a time limit.
    EXPECT_EQ(time.elapsedMs(), 0); // nothing waited for a time limit

    // An awaited settings update passes the failure on, but the settings are stored.
    EXPECT_THROW(
        runTask(ai.updateModelSettings(ModelSettings(ModelReleaseStage::preview, ModelPreference::fast))),
        MissingHandlerException);
    EXPECT_EQ(Platform::preferences().getString(QStringLiteral("ai_model_release_stage")),
              QStringLiteral("preview"));
    // The sink is reset because it captures a local list by reference, which goes out of scope
    // when this test ends.
    setDetachFailureSink({});
}

// A person's settings change hears how the native side took it; the settings are stored either way.
TEST_F(ModelClient, ASettingsChangeReportsARefusal) {
    native.failOnce(QStringLiteral("updateModelConfig"), QStringLiteral("BAD"), QStringLiteral("nope"));
    EXPECT_EQ(
        runTask(ai->changeModelSettings(ModelSettings(ModelReleaseStage::preview, ModelPreference::fast))),
        QStringLiteral("BAD: nope"));
    EXPECT_EQ(Platform::preferences().getString(QStringLiteral("ai_model_release_stage")),
              QStringLiteral("preview"));
    EXPECT_EQ(
        runTask(ai->changeModelSettings(ModelSettings(ModelReleaseStage::stable, ModelPreference::fast))),
        std::nullopt);
}

// Unlike an awaited updateModelSettings, which throws here, changeModelSettings returns the
// no-handler text. The empty sink swallows the constructor's detached failure.
TEST(ModelClientWithoutHandler, ASettingsChangeReportsTheMissingHandler) {
    FakeScheduler time;
    setDetachFailureSink([](const QString&, const QString&) {});
    OnDeviceAiService ai;
    EXPECT_EQ(
        runTask(ai.changeModelSettings(ModelSettings(ModelReleaseStage::preview, ModelPreference::fast))),
        QStringLiteral("No handler for method updateModelConfig on channel ") + kChannel);
    setDetachFailureSink({});
}
