// The model channel answered by the model provider over a fake local model server on loopback:
// what each method sends, how each answer and each failure comes back, and the order and the end of
// requests.
#include "ModelProvider.h"
#include "ModelProviderWire.h"

#include "FakeModelServer.h"
#include "FakeScheduler.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "platform/ServiceBases.h"
#include "services/ai/OnDeviceAiService.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using Fault = FakeModelServer::Fault;
using nlohmann::json;

namespace {
const QString kChannel = QStringLiteral("lorelight/tag_generator");

// The channel's answer: a value, or the error text the app makes of a failure.
struct Outcome {
    std::optional<QVariant> value;
    QString error;
};

QCoro::Task<Outcome> invoke(QString method, QVariantMap arguments) {
    try {
        const QVariant v = co_await MethodChannel(kChannel).invokeMethod(method, arguments);
        co_return Outcome{v, {}};
    } catch (const PlatformException& e) {
        co_return Outcome{std::nullopt, e.code() + QStringLiteral(": ") + e.message().value_or("null")};
    } catch (const MissingHandlerException& e) {
        co_return Outcome{std::nullopt, e.text()};
    }
}

Outcome call(const QString& method, const QVariantMap& arguments = {}) {
    return runTask(invoke(method, arguments), VirtualTime::Hold);
}

class ModelProviderTest : public ::testing::Test {
protected:
    ModelProviderTest() {
        server.models = {QStringLiteral("llama3.2:3b")};
        ServiceBases::setOverride(ModelProvider::serverBaseName, server.url().toString());
        registerModelProvider(PluginRegistry::instance());
    }
    ~ModelProviderTest() override { ServiceBases::clearOverrides(); }

    ModelProvider& provider() {
        return *static_cast<ModelProvider*>(PluginRegistry::instance().plugin(ModelProvider::registryKey));
    }
    QString at() const { return server.url().toString(); }

    FakeModelServer server;
};

// ---- the eight methods, and each failure, as one table -------------------------------------------

struct Case {
    const char* label;
    QString method;
    QVariantMap arguments;
    std::function<void(FakeModelServer&)> setup;
    // The answer expected, or the error text ("%1" stands for the server's address).
    std::optional<QVariant> value;
    QString error;
    // What the server must have been sent.
    std::function<void(const FakeModelServer&)> check;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

const QVariantMap kNote{{QStringLiteral("content"), QStringLiteral("Buy bread and call Anna")}};

void expectListSchema(const FakeModelServer::Chat& chat) {
    ASSERT_TRUE(chat.format.is_object());
    EXPECT_EQ(chat.format["type"], "array");
    EXPECT_EQ(chat.format["items"]["type"], "string");
    EXPECT_EQ(chat.format["maxItems"], ModelProvider::maxListItems);
}

std::function<void(FakeModelServer&)> answers(QString content) {
    return [content](FakeModelServer& s) {
        s.answer = [content](const FakeModelServer::Chat&) { return content; };
    };
}
std::function<void(FakeModelServer&)> faultAt(QString path, Fault fault) {
    return [path, fault](FakeModelServer& s) { s.setFault(path, fault); };
}

QString manyTags(int n) {
    QStringList items;
    for (int i = 0; i < n; ++i)
        items << QStringLiteral("\"tag %1\"").arg(i);
    return u'[' + items.join(u',') + u']';
}

QStringList firstTags(int n) {
    QStringList items;
    for (int i = 0; i < n; ++i)
        items << QStringLiteral("tag %1").arg(i);
    return items;
}

const Case kCases[] = {
    {"ExecuteSkillSendsThePromptAlone",
     "executeSkill",
     {{"prompt", "Summarize: the walk"}},
     answers("  The walk, in short.\n"),
     QVariant(QStringLiteral("The walk, in short.")),
     {},
     [](const FakeModelServer& s) {
         ASSERT_EQ(s.chats().size(), 1);
         const auto chat = s.chats()[0];
         EXPECT_EQ(chat.model, "llama3.2:3b");
         EXPECT_EQ(chat.user, "Summarize: the walk");
         EXPECT_TRUE(chat.system.isEmpty());
         EXPECT_FALSE(chat.stream);
         EXPECT_TRUE(chat.format.is_null());
     }},
    {"DescribeImageNamesTheLabels",
     "describeImage",
     {{"labels", QStringList{"dog", "beach"}}},
     answers("A dog on a beach."),
     QVariant(QStringLiteral("A dog on a beach.")),
     {},
     [](const FakeModelServer& s) {
         ASSERT_EQ(s.chats().size(), 1);
         EXPECT_TRUE(s.chats()[0].user.contains("dog, beach"));
         EXPECT_TRUE(s.chats()[0].format.is_null());
     }},
    {"GenerateTagsAsksForAnArrayAndCleansIt",
     "generateTags",
     kNote,
     answers(R"([" bread ", "Anna", "", "anna", "errand"])"),
     QVariant(QStringList{"bread", "Anna", "errand"}),
     {},
     [](const FakeModelServer& s) {
         ASSERT_EQ(s.chats().size(), 1);
         EXPECT_EQ(s.chats()[0].user, "Buy bread and call Anna");
         EXPECT_TRUE(s.chats()[0].system.contains("tags"));
         expectListSchema(s.chats()[0]);
     }},
    {"GenerateCategoriesAsksForAnArray",
     "generateCategories",
     kNote,
     answers(R"(["Shopping", "Personal"])"),
     QVariant(QStringList{"Shopping", "Personal"}),
     {},
     [](const FakeModelServer& s) {
         ASSERT_EQ(s.chats().size(), 1);
         EXPECT_TRUE(s.chats()[0].system.contains("categories"));
         expectListSchema(s.chats()[0]);
     }},
    {"AnEmptyArrayIsAnAnswer", "generateTags", kNote, answers("[]"), QVariant(QStringList{}), {}, {}},
    {"TenThousandTagsAreCutToTheBound",
     "generateTags",
     kNote,
     answers(manyTags(10000)),
     QVariant(firstTags(ModelProvider::maxListItems)),
     {},
     {}},
    {"AMegabyteTagIsCutToTheBound",
     "generateTags",
     kNote,
     answers(QStringLiteral("[\"%1\", \"short\"]").arg(QString(1024 * 1024, u'x'))),
     QVariant(QStringList{QString(ModelProvider::maxItemLength, u'x'), "short"}),
     {},
     {}},
    {"FormatTranscriptSendsTheTranscript",
     "formatTranscript",
     {{"transcript", "um so the meeting is at nine"}},
     answers("The meeting is at nine."),
     QVariant(QStringLiteral("The meeting is at nine.")),
     {},
     [](const FakeModelServer& s) {
         ASSERT_EQ(s.chats().size(), 1);
         EXPECT_EQ(s.chats()[0].user, "um so the meeting is at nine");
         EXPECT_FALSE(s.chats()[0].system.isEmpty());
     }},
    {"AnswerQuerySendsTheQuestionWithEachNote",
     "answerQuery",
     {{"query", "What did I buy?"}, {"context", QStringList{"buy bread", "Tags: food"}}},
     answers("You bought **bread**."),
     QVariant(QStringLiteral("You bought **bread**.")),
     {},
     [](const FakeModelServer& s) {
         ASSERT_EQ(s.chats().size(), 1);
         EXPECT_EQ(s.chats()[0].user,
                   "Notes:\n\nNote 1:\nbuy bread\n\nNote 2:\nTags: food\n\nQuestion: What did I buy?");
     }},
    {"IsAvailableWhenTheModelIsThere",
     "isAvailable",
     {},
     {},
     QVariant(true),
     {},
     [](const FakeModelServer& s) {
         EXPECT_EQ(s.requestsTo("/api/version").size(), 1);
         EXPECT_EQ(s.requestsTo("/api/tags").size(), 1);
         EXPECT_TRUE(s.requestsTo("/api/pull").isEmpty());
     }},
    {"IsAvailableStartsTheDownloadOfAMissingModel",
     "isAvailable",
     {},
     [](FakeModelServer& s) {
         s.models.clear();
         s.holdPulls = true;
     },
     std::nullopt,
     "DOWNLOAD_REQUIRED: Model llama3.2:3b is not on the model server yet; its download has started",
     [](const FakeModelServer& s) {
         // The download starts beside the answer.
         ASSERT_TRUE(pumpUntil([&] { return s.requestsTo("/api/pull").size() == 1; }));
         EXPECT_EQ(s.requestsTo("/api/pull")[0].json["model"], "llama3.2:3b");
     }},
    {"IsAvailableOnAServerTooOldForStructuredOutput",
     "isAvailable",
     {},
     [](FakeModelServer& s) { s.version = "0.4.7"; },
     std::nullopt,
     "NOT_AVAILABLE: The model server at %1 is version 0.4.7; tags and categories need 0.5.0 or later",
     {}},
    {"UpdateModelConfigAnswersNothing",
     "updateModelConfig",
     {{"releaseStage", "PREVIEW"}, {"preference", "FAST"}},
     {},
     QVariant(),
     {},
     [](const FakeModelServer& s) { EXPECT_TRUE(s.requests().isEmpty()); }},
    {"UpdateModelConfigRefusesUnknownValues",
     "updateModelConfig",
     {{"releaseStage", "BETA"}, {"preference", "FAST"}},
     {},
     std::nullopt,
     "INVALID_ARGUMENT: updateModelConfig needs a releaseStage of STABLE or PREVIEW and a preference of FULL "
     "or FAST",
     {}},
    {"AMissingArgumentIsRefusedUnsent",
     "generateTags",
     {{"text", "wrong key"}},
     {},
     std::nullopt,
     "INVALID_ARGUMENT: generateTags needs the argument \"content\" as a text",
     [](const FakeModelServer& s) { EXPECT_TRUE(s.chats().isEmpty()); }},
    // Failures, each to the text its callers look for.
    {"AModelTheServerLacks",
     "generateTags",
     kNote,
     faultAt("/api/chat", Fault::notFound),
     std::nullopt,
     "NOT_AVAILABLE: Model llama3.2:3b not found on the model server at %1",
     {}},
    {"TooManyRequests",
     "generateCategories",
     kNote,
     faultAt("/api/chat", Fault::rateLimit),
     std::nullopt,
     "RATE_LIMIT: The model server is busy (HTTP 429: too many requests)",
     {}},
    {"AFullServerQueue",
     "executeSkill",
     {{"prompt", "p"}},
     faultAt("/api/chat", Fault::busy),
     std::nullopt,
     "RATE_LIMIT: The model server is busy (HTTP 503: server busy, please try again.  maximum pending "
     "requests "
     "exceeded)",
     {}},
    {"AServerError",
     "answerQuery",
     {{"query", "q"}, {"context", QStringList{"c"}}},
     faultAt("/api/chat", Fault::serverError),
     std::nullopt,
     "SERVER_ERROR: The model server answered HTTP 500: llama runner process has terminated",
     {}},
    {"ServerErrorOnTheModelList",
     "isAvailable",
     {},
     faultAt("/api/tags", Fault::serverError),
     std::nullopt,
     "SERVER_ERROR: The model server answered HTTP 500: llama runner process has terminated",
     {}},
    {"MalformedJson",
     "formatTranscript",
     {{"transcript", "t"}},
     faultAt("/api/chat", Fault::malformed),
     std::nullopt,
     "INVALID_ANSWER: The model server's answer is not a chat answer",
     {}},
    {"GarbageForAModelList",
     "isAvailable",
     {},
     faultAt("/api/tags", Fault::malformed),
     std::nullopt,
     "INVALID_ANSWER: The answer at %1/api/tags is not a model list",
     {}},
    {"AnAnswerThatBreaksOff",
     "describeImage",
     {{"labels", QStringList{"cat"}}},
     faultAt("/api/chat", Fault::cutOff),
     std::nullopt,
     "INVALID_ANSWER: The model server's answer broke off",
     {}},
    {"TagsThatAreNotAnArray",
     "generateTags",
     kNote,
     faultAt("/api/chat", Fault::notAList),
     std::nullopt,
     "INVALID_ANSWER: The model's answer is not a JSON array of texts",
     {}},
    {"AHundredMegabyteAnswer",
     "executeSkill",
     {{"prompt", "p"}},
     faultAt("/api/chat", Fault::huge),
     std::nullopt,
     "INVALID_ANSWER: The model server's answer is longer than 4 MB",
     [](const FakeModelServer& s) { EXPECT_LT(s.hugeBytesSent(), 100LL * 1024 * 1024); }},
};

class ModelProviderTable : public ModelProviderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ModelProviderTable, SendsTheRequestAndMapsTheAnswer) {
    const Case& c = GetParam();
    if (c.setup) c.setup(server);
    ConsoleCapture console;
    const Outcome outcome = call(c.method, c.arguments);
    if (c.value) {
        ASSERT_TRUE(outcome.value) << outcome.error.toStdString();
        EXPECT_EQ(*outcome.value, *c.value);
    } else {
        EXPECT_FALSE(outcome.value);
        EXPECT_EQ(outcome.error, c.error.contains("%1") ? c.error.arg(at()) : c.error);
    }
    if (c.check) c.check(server);
    // What was asked and answered stays out of the console.
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains("bread") || line.contains("walk") || line.contains("Anna") ||
                     line.contains("meeting") || line.contains("dog"))
            << line.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ModelProviderTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- beyond one request ----------------------------------------------------------------------------

TEST_F(ModelProviderTest, NoServerAtTheAddressSaysWhichAddressWasTriedAndWhereToLook) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    ServiceBases::setOverride(ModelProvider::serverBaseName, address);
    for (const QString& method : {QStringLiteral("isAvailable"), QStringLiteral("generateTags")}) {
        const Outcome o = call(method, kNote);
        EXPECT_FALSE(o.value);
        EXPECT_TRUE(o.error.startsWith("NOT_AVAILABLE: No model server answers at " + address))
            << o.error.toStdString();
        EXPECT_TRUE(o.error.contains("README")) << o.error.toStdString();
    }
}

// The app waits on "isAvailable" without a limit of its own, so a server that takes the request and
// never answers must not hold it for ever.
TEST_F(ModelProviderTest, AServerThatNeverAnswersTheAvailabilityQuestionGetsATimeLimit) {
    FakeScheduler time;
    server.setFault("/api/version", Fault::hang);
    const Outcome o = runTask(invoke("isAvailable", {}));
    EXPECT_EQ(o.error, "TIMEOUT: The model server at " + at() + " did not answer in time");
    EXPECT_EQ(time.elapsedMs(), std::chrono::milliseconds(ModelProvider::availabilityLimit).count());
}

TEST_F(ModelProviderTest, ADownloadRunningIsNotStartedAgain) {
    server.models.clear();
    server.holdPulls = true;
    EXPECT_TRUE(call("isAvailable").error.startsWith("DOWNLOAD_REQUIRED: "));
    EXPECT_EQ(provider().downloadsRunning(), QStringList{"llama3.2:3b"});
    EXPECT_EQ(call("isAvailable").error,
              "DOWNLOAD_REQUIRED: Model llama3.2:3b is still downloading on the model server");
    ASSERT_TRUE(pumpUntil([&] { return server.heldCount() == 1; }));
    pumpEvents(50ms);
    EXPECT_EQ(server.requestsTo("/api/pull").size(), 1);
    EXPECT_EQ(server.heldConnected(), 1) << "the download's connection stays open while it runs";

    server.releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return provider().downloadsRunning().isEmpty(); }));
    EXPECT_EQ(call("isAvailable").value, QVariant(true));
}

TEST_F(ModelProviderTest, TheSelectionPicksOneOfFourModelsEachNamedByAPreference) {
    Platform::preferences().setString("model_server.model.preview_full", "qwen2.5:3b");
    const struct {
        const char* stage;
        const char* preference;
        const char* model;
    } choices[] = {{"STABLE", "FULL", "llama3.2:3b"},
                   {"STABLE", "FAST", "llama3.2:1b"},
                   {"PREVIEW", "FULL", "qwen2.5:3b"},
                   {"PREVIEW", "FAST", "gemma3:1b"}};
    server.models = {"llama3.2:3b", "llama3.2:1b", "qwen2.5:3b", "gemma3:1b"};
    for (const auto& c : choices) {
        server.clearRequests();
        ASSERT_TRUE(
            call("updateModelConfig", {{"releaseStage", c.stage}, {"preference", c.preference}}).value);
        EXPECT_EQ(provider().selectedModel(), c.model);
        ASSERT_TRUE(call("executeSkill", {{"prompt", "p"}}).value);
        EXPECT_EQ(server.chats().at(0).model, c.model);
    }
}

// Two requests at once reach the server one after the other, in the order they came.
TEST_F(ModelProviderTest, RequestsReachTheServerOneAtATimeInArrivalOrder) {
    server.failNext("/api/chat", Fault::hang);
    QList<Outcome> done;
    auto run = [&done](QString method, QVariantMap args) -> QCoro::Task<void> {
        done << co_await invoke(method, args);
    };
    detach(run("executeSkill", {{"prompt", "first"}}), "test");
    detach(run("generateTags", {{"content", "second"}}), "test");
    detach(run("answerQuery", {{"query", "third"}, {"context", QStringList{"c"}}}), "test");
    ASSERT_TRUE(pumpUntil([&] { return server.heldCount() == 1; }));
    pumpEvents(100ms);
    EXPECT_EQ(server.chats().size(), 1) << "the others wait for the first";

    server.releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 3; }));
    QStringList order;
    for (const auto& chat : server.chats())
        order << chat.user.section(u'\n', -1);
    EXPECT_EQ(order, (QStringList{"first", "second", "Question: third"}));
    for (const Outcome& o : done)
        EXPECT_TRUE(o.value) << o.error.toStdString();
}

// The app gives up after its limit: the request is aborted on the server, and one still waiting in
// line behind it is never sent.
TEST_F(ModelProviderTest, GivingUpAbortsTheRequestAndDropsTheOnesWaitingBehindIt) {
    FakeScheduler time;
    server.setFault("/api/chat", Fault::hang);
    auto& ai = OnDeviceAiService::instance();
    std::optional<AiTextResult> skill;
    std::optional<AiListResult> tags;
    auto runSkill = [&]() -> QCoro::Task<void> { skill = co_await ai.executeSkill("a prompt"); };
    auto runTags = [&]() -> QCoro::Task<void> { tags = co_await ai.generateTags("some content"); };
    detach(runSkill(), "test");
    detach(runTags(), "test");
    ASSERT_TRUE(pumpUntil([&] { return server.heldCount() == 1; }));
    EXPECT_EQ(server.heldConnected(), 1);

    time.advance(OnDeviceAiService::requestLimit);
    ASSERT_TRUE(pumpUntil([&] { return skill && tags; }));
    EXPECT_EQ(skill->error, "TimeoutException: Skill execution timed out");
    EXPECT_EQ(tags->error, "TimeoutException: Tag generation timed out");
    pumpEvents(50ms);
    EXPECT_EQ(server.heldConnected(), 1) << "a moment after the app, not before it";
    time.advance(ModelProvider::giveUpGrace);
    EXPECT_TRUE(pumpUntil([&] { return server.heldConnected() == 0; })) << "the server is told to stop";
    pumpEvents(100ms);
    EXPECT_EQ(server.chats().size(), 1) << "the request that waited as long was never sent";
}

// A server's message reaches the app's messages and its debug console: only its first line, cut,
// since servers quote what they were sent (a note, a prompt) in the lines after it or at length.
TEST(ModelProviderWire, AServerMessageKeepsItsStatusAndAtMostTheStartOfItsFirstLine) {
    const QString note = QStringLiteral("my secret diary entry");
    const QString longLine = QStringLiteral("could not handle: ") + QString(400, u'x');
    const struct {
        const char* label;
        int status;
        QByteArray body;
        QString text;
    } cases[] = {
        {"a JSON error quoting its input on later lines", 500,
         QByteArray(R"({"error":"could not handle request\nprompt was: )") + note.toUtf8() + "\"}",
         QStringLiteral("SERVER_ERROR: The model server answered HTTP 500: could not handle request")},
        {"a JSON error of one long line", 500,
         QByteArray(R"({"error":")") + longLine.toUtf8() + "\"}",
         QStringLiteral("SERVER_ERROR: The model server answered HTTP 500: ") + longLine.left(200)},
        {"a plain-text body", 502, QByteArray("Bad gateway\r\n\r\n") + note.toUtf8(),
         QStringLiteral("SERVER_ERROR: The model server answered HTTP 502: Bad gateway")},
        {"a busy server quoting its input", 503,
         QByteArray(R"({"error":"queue full\n)") + note.toUtf8() + "\"}",
         QStringLiteral("RATE_LIMIT: The model server is busy (HTTP 503: queue full)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HttpResponse response;
        response.status = c.status;
        response.body = c.body;
        const auto failure = ModelProviderWire::httpFailure(response, QStringLiteral("m"),
                                                            QUrl(QStringLiteral("http://127.0.0.1:1")));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code + QStringLiteral(": ") + failure->message, c.text);
    }
    const auto answer = ModelProviderWire::chatAnswer(
        QByteArray(R"({"error":"template failed\n)") + note.toUtf8() + "\"}", false);
    ASSERT_TRUE(answer.failure);
    EXPECT_EQ(answer.failure->message, QStringLiteral("template failed"));
}

} // namespace
