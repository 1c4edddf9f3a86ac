#include "ModelProvider.h"

#include "ModelProviderWire.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/PluginRegistry.h"
#include "platform/ServiceBases.h"

#include <QCoroFuture>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QtConcurrent>

#include <nlohmann/json.hpp>

#include <deque>

using namespace ModelProviderWire;

namespace {
const QString kChannel = QStringLiteral("lorelight/tag_generator");
constexpr qint64 kSmallAnswerBytes = 64 * 1024;

QString durationText(qint64 ms) {
    return QStringLiteral("%1 ms").arg(ms);
}

// Past this size an answer is read on a worker thread, so a long one never holds up the window.
constexpr qsizetype kReadInWorkerBytes = 64 * 1024;

QFuture<Answer> readInWorker(const QByteArray& body, bool list) {
    return QtConcurrent::run([body, list]() { return chatAnswer(body, list); });
}

// An endpoint below the server's base, which may carry a path of its own (a proxy's prefix).
QUrl endpoint(const QUrl& server, const QString& path) {
    QUrl url = server;
    QString base = server.path();
    if (!base.endsWith(u'/')) base += u'/';
    url.setPath(base + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}
} // namespace

const QList<ModelProvider::ModelChoice>& ModelProvider::modelChoices() {
    // Small instruction models that run on an ordinary laptop; "fast" is the smaller of each pair.
    static const QList<ModelChoice> choices{
        {QStringLiteral("STABLE"), QStringLiteral("FULL"), QStringLiteral("model_server.model.stable_full"),
         QStringLiteral("llama3.2:3b")},
        {QStringLiteral("STABLE"), QStringLiteral("FAST"), QStringLiteral("model_server.model.stable_fast"),
         QStringLiteral("llama3.2:1b")},
        {QStringLiteral("PREVIEW"), QStringLiteral("FULL"), QStringLiteral("model_server.model.preview_full"),
         QStringLiteral("gemma3:4b")},
        {QStringLiteral("PREVIEW"), QStringLiteral("FAST"), QStringLiteral("model_server.model.preview_fast"),
         QStringLiteral("gemma3:1b")},
    };
    return choices;
}

// The provider's state. Requests in flight keep it alive, so a provider taken out of the registry
// (tests, the end of the process) never leaves a coroutine on freed state.
class ModelProviderCore : public std::enable_shared_from_this<ModelProviderCore> {
public:
    explicit ModelProviderCore(PluginRegistry* registry)
        : m_registry(registry) {}

    void handle(const MethodCall& call, MethodReply reply);

    QString selectedModel() const;
    QStringList downloadsRunning() const { return QStringList(m_pulling.begin(), m_pulling.end()); }

    PluginRegistry* m_registry;
    // Cleared when the provider goes: later calls find no handler behind the channel.
    bool m_alive = true;
    QString m_stage = QStringLiteral("STABLE");
    QString m_preference = QStringLiteral("FULL");

private:
    struct Job {
        QString method;
        QVariantMap arguments;
        MethodReply reply;
        QString model;
        QUrl server;
        qint64 arrivedMs = 0;
        // When the app stops waiting; nothing for the methods it waits on without a limit.
        std::optional<qint64> deadlineMs;
    };

    void updateModelConfig(const MethodCall& call, MethodReply reply);
    QCoro::Task<void> drain();
    QCoro::Task<void> serve(Job job);
    QCoro::Task<void> chat(Job job);
    QCoro::Task<void> availability(Job job);
    QCoro::Task<void> pull(QUrl server, QString model);
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, QByteArray body,
                                   std::chrono::milliseconds timeout, qint64 maxBytes);
    void finish(const Job& job, const QVariant& value);
    void fail(const Job& job, const Failure& failure);

    std::deque<Job> m_queue;
    bool m_draining = false;
    QSet<QString> m_pulling;
    QHash<QString, QString> m_pullFailures;
};

QString ModelProviderCore::selectedModel() const {
    for (const auto& c : ModelProvider::modelChoices()) {
        if (c.releaseStage != m_stage || c.preference != m_preference) continue;
        auto* prefs = m_registry ? m_registry->find<PreferenceStorePlugin>() : nullptr;
        const QString named = prefs ? prefs->getString(c.key).value_or(QString()).trimmed() : QString();
        return named.isEmpty() ? c.defaultModel : named;
    }
    return ModelProvider::modelChoices().constFirst().defaultModel;
}

void ModelProviderCore::handle(const MethodCall& call, MethodReply reply) {
    if (!m_alive) {
        reply.notImplemented(kChannel, call.method);
        return;
    }
    if (call.method == QLatin1String("updateModelConfig")) {
        updateModelConfig(call, std::move(reply));
        return;
    }
    const bool chatMethod = isChatMethod(call.method);
    if (!chatMethod && call.method != QLatin1String("isAvailable")) {
        reply.notImplemented(kChannel, call.method);
        return;
    }
    Job job{call.method,
            call.arguments,
            std::move(reply),
            selectedModel(),
            ServiceBases::get(ModelProvider::serverBaseName, ModelProvider::defaultServer),
            Clock::instance().epochMs(),
            std::nullopt};
    if (chatMethod)
        job.deadlineMs =
            job.arrivedMs +
            std::chrono::milliseconds(ModelProvider::requestLimit + ModelProvider::giveUpGrace).count();
    m_queue.push_back(std::move(job));
    if (!m_draining) detach(drain(), QStringLiteral("ModelProvider"));
}

void ModelProviderCore::updateModelConfig(const MethodCall& call, MethodReply reply) {
    const QString stage = call.arguments.value(QStringLiteral("releaseStage")).toString();
    const QString preference = call.arguments.value(QStringLiteral("preference")).toString();
    const bool known = (stage == QLatin1String("STABLE") || stage == QLatin1String("PREVIEW")) &&
                       (preference == QLatin1String("FULL") || preference == QLatin1String("FAST"));
    if (!known) {
        reply.error(QStringLiteral("INVALID_ARGUMENT"),
                    QStringLiteral("updateModelConfig needs a releaseStage of STABLE or PREVIEW and a "
                                   "preference of FULL or FAST"));
        return;
    }
    m_stage = stage;
    m_preference = preference;
    Console::print(QStringLiteral("ModelProvider: updateModelConfig selects %1").arg(selectedModel()));
    reply.success();
}

QCoro::Task<void> ModelProviderCore::drain() {
    auto keep = shared_from_this();
    m_draining = true;
    // One request at a time, in the order they came: a local server that works on several at once
    // only answers each of them later.
    while (!m_queue.empty()) {
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        co_await serve(std::move(job));
    }
    m_draining = false;
}

QCoro::Task<void> ModelProviderCore::serve(Job job) {
    if (job.deadlineMs && Clock::instance().epochMs() >= *job.deadlineMs) {
        // The app has stopped waiting: the server is not asked at all.
        Console::print(
            QStringLiteral("ModelProvider: %1 with %2 dropped, the app gave up after %3")
                .arg(job.method, job.model, durationText(Clock::instance().epochMs() - job.arrivedMs)));
        job.reply.error(QStringLiteral("TIMEOUT"),
                        QStringLiteral("The request waited too long for its turn"));
        co_return;
    }
    MethodReply reply = job.reply;
    try {
        if (job.method == QLatin1String("isAvailable"))
            co_await availability(std::move(job));
        else
            co_await chat(std::move(job));
    } catch (...) {
        // A request must neither stop the line nor leave the app waiting.
        reply.error(QStringLiteral("INTERNAL_ERROR"), describeException(std::current_exception()));
    }
}

QCoro::Task<HttpResponse> ModelProviderCore::send(QByteArray method, QUrl url, QByteArray body,
                                                  std::chrono::milliseconds timeout, qint64 maxBytes) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    if (!body.isEmpty()) request.headers.emplaceBack("Content-Type", "application/json");
    request.body = std::move(body);
    // The time-out aborts the transfer, which tells the server to stop generating.
    request.timeout = timeout;
    request.maxBodyBytes = maxBytes;
    co_return co_await HttpClient::instance().send(std::move(request));
}

void ModelProviderCore::finish(const Job& job, const QVariant& value) {
    Console::print(
        QStringLiteral("ModelProvider: %1 with %2 answered in %3")
            .arg(job.method, job.model, durationText(Clock::instance().epochMs() - job.arrivedMs)));
    MethodReply reply = job.reply;
    reply.success(value);
}

void ModelProviderCore::fail(const Job& job, const Failure& failure) {
    // The code only: the server's message may quote what it was sent.
    Console::print(QStringLiteral("ModelProvider: %1 with %2 failed (%3) after %4")
                       .arg(job.method, job.model, failure.code,
                            durationText(Clock::instance().epochMs() - job.arrivedMs)));
    MethodReply reply = job.reply;
    reply.error(failure.code, failure.message);
}

QCoro::Task<void> ModelProviderCore::chat(Job job) {
    auto keep = shared_from_this();
    const ChatRequest request = chatRequest(job.method, job.arguments, job.model);
    if (request.invalid) {
        fail(job, *request.invalid);
        co_return;
    }
    const std::chrono::milliseconds left(*job.deadlineMs - Clock::instance().epochMs());
    const HttpResponse response = co_await send("POST", endpoint(job.server, QStringLiteral("api/chat")),
                                                request.body, left, ModelProvider::maxAnswerBytes);
    if (auto failure = httpFailure(response, job.model, job.server)) {
        fail(job, *failure);
        co_return;
    }
    const bool list = isListMethod(job.method);
    Answer answer;
    if (response.body.size() > kReadInWorkerBytes) {
        QFuture<Answer> reading = readInWorker(response.body, list);
        answer = co_await reading;
    } else {
        answer = chatAnswer(response.body, list);
    }
    if (answer.failure)
        fail(job, *answer.failure);
    else
        finish(job, answer.value);
}

QCoro::Task<void> ModelProviderCore::availability(Job job) {
    auto keep = shared_from_this();
    const std::chrono::milliseconds limit(ModelProvider::availabilityLimit);
    const QUrl versionUrl = endpoint(job.server, QStringLiteral("api/version"));
    const HttpResponse version = co_await send("GET", versionUrl, {}, limit, kSmallAnswerBytes);
    if (auto failure = httpFailure(version, job.model, job.server)) {
        fail(job, *failure);
        co_return;
    }
    if (const auto v = serverVersion(version.body); v && !hasStructuredOutput(*v)) {
        fail(job, {QStringLiteral("NOT_AVAILABLE"),
                   QStringLiteral("The model server at %1 is version %2; tags and categories need 0.5.0 or "
                                  "later")
                       .arg(job.server.toString(), v->text)});
        co_return;
    }

    const QUrl tagsUrl = endpoint(job.server, QStringLiteral("api/tags"));
    const HttpResponse tags = co_await send("GET", tagsUrl, {}, limit, ModelProvider::maxAnswerBytes);
    if (auto failure = httpFailure(tags, job.model, job.server)) {
        fail(job, *failure);
        co_return;
    }
    const auto names = modelNames(tags.body);
    if (!names) {
        fail(job, {QStringLiteral("INVALID_ANSWER"),
                   QStringLiteral("The answer at %1 is not a model list").arg(tagsUrl.toString())});
        co_return;
    }
    if (holdsModel(*names, job.model)) {
        m_pullFailures.remove(job.model);
        finish(job, true);
        co_return;
    }
    if (m_pulling.contains(job.model)) {
        fail(job, {QStringLiteral("DOWNLOAD_REQUIRED"),
                   QStringLiteral("Model %1 is still downloading on the model server").arg(job.model)});
        co_return;
    }
    if (m_pullFailures.contains(job.model)) {
        // Said once; the next question starts the download again.
        const QString why = m_pullFailures.take(job.model);
        fail(job, {QStringLiteral("NOT_AVAILABLE"),
                   QStringLiteral("The download of model %1 failed: %2").arg(job.model, why)});
        co_return;
    }
    detach(pull(job.server, job.model), QStringLiteral("ModelProvider"));
    fail(
        job,
        {QStringLiteral("DOWNLOAD_REQUIRED"),
         QStringLiteral("Model %1 is not on the model server yet; its download has started").arg(job.model)});
}

QCoro::Task<void> ModelProviderCore::pull(QUrl server, QString model) {
    auto keep = shared_from_this();
    m_pulling.insert(model);
    const qint64 started = Clock::instance().epochMs();
    Console::print(QStringLiteral("ModelProvider: download of %1 started").arg(model));
    const QByteArray body = QByteArray::fromStdString(
        nlohmann::ordered_json{{"model", model.toStdString()}, {"stream", false}}.dump());
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint(server, QStringLiteral("api/pull"));
    request.headers.emplaceBack("Content-Type", "application/json");
    request.body = body;
    request.maxBodyBytes = kSmallAnswerBytes;
    // No time limit: a model of a few gigabytes takes as long as the line it comes down. The
    // server stops the download when the connection goes, so it is held open until the end.
    const HttpResponse response = co_await HttpClient::instance().send(std::move(request));
    m_pulling.remove(model);
    std::optional<Failure> failure = httpFailure(response, model, server);
    if (!failure) {
        const auto parsed =
            nlohmann::json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
        const bool success = parsed.is_object() && parsed.value("status", std::string()) == "success";
        if (!success)
            failure = Failure{QStringLiteral("INVALID_ANSWER"), QStringLiteral("no success reported")};
    }
    const QString took = durationText(Clock::instance().epochMs() - started);
    if (failure) {
        m_pullFailures.insert(model, failure->message);
        Console::print(QStringLiteral("ModelProvider: download of %1 failed (%2) after %3")
                           .arg(model, failure->code, took));
    } else {
        Console::print(QStringLiteral("ModelProvider: download of %1 finished after %2").arg(model, took));
    }
}

ModelProvider::ModelProvider(PluginRegistry& registry)
    : m_core(std::make_shared<ModelProviderCore>(&registry)) {
    std::weak_ptr<ModelProviderCore> core = m_core;
    // The registry outlives nothing here: once the provider is gone its handler answers as a
    // missing one would.
    registry.setMethodCallHandler(kChannel, [core](const MethodCall& call, MethodReply reply) {
        if (auto c = core.lock())
            c->handle(call, std::move(reply));
        else
            reply.notImplemented(kChannel, call.method);
    });
}

ModelProvider::~ModelProvider() {
    // Requests still running finish on the core; no further ones read the registry.
    m_core->m_registry = nullptr;
    m_core->m_alive = false;
}

QString ModelProvider::selectedModel() const {
    return m_core->selectedModel();
}

QUrl ModelProvider::serverBase() const {
    return ServiceBases::get(serverBaseName, defaultServer);
}

QStringList ModelProvider::downloadsRunning() const {
    return m_core->downloadsRunning();
}

void registerModelProvider(PluginRegistry& registry) {
    registry.registerService(ModelProvider::registryKey, std::make_unique<ModelProvider>(registry));
}
