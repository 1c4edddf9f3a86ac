#include "FakeNativeSide.h"
#include "RunTask.h"
#include "platform/MethodChannel.h"
#include "platform/PluginRegistry.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(MethodChannel, CallWithoutHandlerFailsWithFixedText) {
    MethodChannel channel(QStringLiteral("lorelight/tag_generator"));
    try {
        runTask(channel.invokeMethod(QStringLiteral("generateTags"), {{QStringLiteral("content"), QStringLiteral("x")}}));
        FAIL() << "expected a failure";
    } catch (const MissingHandlerException& e) {
        EXPECT_EQ(e.text(), QStringLiteral("No handler for method generateTags on channel lorelight/tag_generator"));
    }
}

TEST(MethodChannel, FakeHandlerSeesExactMethodAndArguments) {
    FakeNativeSide native(QStringLiteral("test/channel"));
    native.answer(QStringLiteral("answerQuery"), QStringLiteral("forty-two"));
    MethodChannel channel(QStringLiteral("test/channel"));
    const QVariantMap args{{QStringLiteral("query"), QStringLiteral("why?")},
                           {QStringLiteral("context"), QStringList{QStringLiteral("a"), QStringLiteral("b")}}};
    const QVariant answer = runTask(channel.invokeMethod(QStringLiteral("answerQuery"), args));
    EXPECT_EQ(answer.toString(), QStringLiteral("forty-two"));
    ASSERT_EQ(native.calls().size(), 1);
    EXPECT_EQ(native.calls()[0].method, QStringLiteral("answerQuery"));
    EXPECT_EQ(native.calls()[0].arguments, args);
}

TEST(MethodChannel, PlatformErrorCarriesCodeAndMessage) {
    FakeNativeSide native(QStringLiteral("test/channel"));
    native.fail(QStringLiteral("isAvailable"), QStringLiteral("NOT_AVAILABLE"), std::nullopt);
    MethodChannel channel(QStringLiteral("test/channel"));
    try {
        runTask(channel.invokeMethod(QStringLiteral("isAvailable")));
        FAIL() << "expected a platform error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("NOT_AVAILABLE"));
        EXPECT_FALSE(e.message().has_value());
    }
}

TEST(MethodChannel, LateAnswerAfterTimeoutIsDropped) {
    FakeScheduler fake;
    FakeNativeSide native(QStringLiteral("test/channel"));
    native.hold(QStringLiteral("executeSkill"));
    MethodChannel channel(QStringLiteral("test/channel"));

    auto result = runTask(Scheduler::instance().withTimeout(channel.invokeMethod(QStringLiteral("executeSkill")), 120s));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(fake.elapsedMs(), 120000);

    ASSERT_EQ(native.heldCount(), 1);
    MethodReply late = native.takeHeld();
    late.success(QStringLiteral("too late")); // must neither crash nor resume anything
    EXPECT_TRUE(late.isAnswered());
    late.success(QStringLiteral("twice")); // a second reply is ignored as well
}

TEST(MethodChannel, HeldReplyResumesCallerWhenReleased) {
    FakeNativeSide native(QStringLiteral("test/channel"));
    native.hold(QStringLiteral("formatTranscript"));
    MethodChannel channel(QStringLiteral("test/channel"));
    bool done = false;
    QVariant got;
    auto task = [](MethodChannel* ch, bool* d, QVariant* out) -> QCoro::Task<void> {
        *out = co_await ch->invokeMethod(QStringLiteral("formatTranscript"));
        *d = true;
    }(&channel, &done, &got);
    pumpEvents(5ms);
    EXPECT_FALSE(done);
    native.takeHeld().success(QStringLiteral("formatted"));
    runTask(std::move(task));
    EXPECT_TRUE(done);
    EXPECT_EQ(got.toString(), QStringLiteral("formatted"));
}
