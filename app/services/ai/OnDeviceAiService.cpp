/*
 * Each model request goes from a public method to _textRequest or _listRequest, then to _call,
 * which runs the channel call under the time limit and turns timeouts and exceptions into an error
 * text. The typed helpers then check the answer's type and emptiness. Settings go through
 * _sendModelSettings, which writes the preferences first and clears the remembered availability
 * only after the channel accepted them. Two pieces of state are shared across calls. The
 * availability cache is filled by isAvailable and dropped by recheckAvailability or by a
 * successful settings send. _isModelWarm is set by any typed answer that passes its checks.
 */
#include "OnDeviceAiService.h"

#include "platform/Console.h"
#include "platform/Platform.h"
#include "platform/Scheduler.h"

#include <QSet>

namespace {
// Code, a colon, then the message; with no message the word null stands in, so a code "E" without
// a message gives "E: null".
QString platformErrorText(const PlatformException& e) {
    return e.code() + QStringLiteral(": ") + e.message().value_or(QStringLiteral("null"));
}

// Names the answer's meta type, so the error shows what the native side sent instead of the
// expected string or list.
QString wrongTypeText(const QString& method, const QVariant& value) {
    return QStringLiteral("Unexpected answer of type %1 from %2")
        .arg(QString::fromLatin1(value.metaType().name()), method);
}

// Only the reason is set; available keeps its default false.
AiAvailability unavailable(const QString& reason) {
    AiAvailability a;
    a.error = reason;
    return a;
}

// Only a boolean true counts; a false, a null or any other type, even a string, gives the generic
// reason.
AiAvailability availabilityOf(const QVariant& answer) {
    if (answer.typeId() == QMetaType::Bool && answer.toBool()) return AiAvailability{true, std::nullopt};
    return unavailable(QStringLiteral("On-device LLM not available on this device"));
}

// Whitespace-only input counts as blank and is refused before any channel call.
bool isBlank(const QString& s) {
    return s.trimmed().isEmpty();
}
} // namespace

OnDeviceAiService& OnDeviceAiService::instance() {
    static OnDeviceAiService service;
    return service;
}

OnDeviceAiService::OnDeviceAiService() {
    // The host registers no handler for the channel, so this usually fails; detach logs it.
    detach(initialize(), QStringLiteral("OnDeviceAiService"));
}

QString OnDeviceAiService::cutToLimit(const QString& text) {
    if (text.size() <= maxInputUnits) return text;
    qsizetype n = maxInputUnits;
    // text.at(n) is in range because the early return leaves size above n. For example, a high
    // surrogate at index 3499 followed by a low one keeps 3499 units plus "...".
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) --n;
    return text.left(n) + QStringLiteral("...");
}

QStringList OnDeviceAiService::boundedList(const QStringList& items, qsizetype maxItems, qsizetype maxLength) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& item : items) {
        // The limit is checked before each item, so skipped empties and repeats do not use up
        // places: ["Work", " work ", "", "Home"] with maxItems 2 gives ["Work", "Home"].
        if (out.size() >= maxItems) break;
        // Views until the item is cut, so a megabyte-long item is never copied whole.
        QStringView text = QStringView(item).trimmed();
        if (text.size() > maxLength) {
            qsizetype end = maxLength;
            // end > 0 covers a maxLength of 0. Trimming again removes spaces the cut exposed, and
            // an item that becomes empty is dropped by the next check.
            if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
            text = text.left(end).trimmed();
        }
        if (text.isEmpty()) continue;
        const QString kept = text.toString();
        // Case folding makes "Work" and "WORK" one key; the spelling seen first is the one kept.
        const QString key = kept.toCaseFolded();
        if (seen.contains(key)) continue;
        seen.insert(key);
        out << kept;
    }
    return out;
}

// Platform errors of the send are swallowed inside updateModelSettings, so only other failures
// leave this task.
QCoro::Task<void> OnDeviceAiService::initialize() {
    co_await updateModelSettings(getModelSettings());
}

ModelSettings OnDeviceAiService::getModelSettings() const {
    auto& prefs = Platform::preferences();
    // A stored name that is absent or unknown falls back to the stable release stage and the full
    // preference.
    const auto stage = releaseStageFromName(prefs.getString(releaseStageKey).value_or(QString()));
    const auto preference = preferenceFromName(prefs.getString(preferenceKey).value_or(QString()));
    return ModelSettings(stage.value_or(ModelReleaseStage::stable),
                         preference.value_or(ModelPreference::full));
}

QCoro::Task<void> OnDeviceAiService::_sendModelSettings(ModelSettings settings) {
    auto& prefs = Platform::preferences();
    // The preferences are written before the send, so a failed send still leaves them stored for
    // the next initialize. The channel gets the names upper-cased, while the preferences keep them
    // as name() returns them.
    prefs.setString(releaseStageKey, name(settings.releaseStage()));
    prefs.setString(preferenceKey, name(settings.preference()));
    const QVariantMap arguments{{QStringLiteral("releaseStage"), name(settings.releaseStage()).toUpper()},
                                {QStringLiteral("preference"), name(settings.preference()).toUpper()}};
    try {
        co_await _channel.invokeMethod(QStringLiteral("updateModelConfig"), arguments);
    } catch (const PlatformException& e) {
        Console::print(QStringLiteral("TagGenerator: Failed to update model config: ") +
                       e.message().value_or(QStringLiteral("null")));
        throw;
    }
    // Reached only after the channel accepted the settings; on a throw the old availability stays
    // remembered and onSettingsUpdated is not called.
    _availabilityCache.reset();
    if (onSettingsUpdated) onSettingsUpdated();
}

QCoro::Task<AiAvailability> OnDeviceAiService::recheckAvailability() {
    // Only a remembered negative answer is dropped; a remembered available result is returned
    // without asking.
    if (_availabilityCache && !_availabilityCache->available) _availabilityCache.reset();
    co_return co_await isAvailable();
}

QCoro::Task<void> OnDeviceAiService::updateModelSettings(ModelSettings settings) {
    try {
        co_await _sendModelSettings(settings);
    } catch (const PlatformException&) {
        // Already logged; the stored settings are sent again at the next start.
    }
}

// Both expected failure kinds become text, and any other exception still reaches the caller;
// nullopt means the native side took the settings.
QCoro::Task<std::optional<QString>> OnDeviceAiService::changeModelSettings(ModelSettings settings) {
    try {
        co_await _sendModelSettings(settings);
    } catch (const PlatformException& e) {
        co_return platformErrorText(e);
    } catch (const MissingHandlerException& e) {
        co_return e.text();
    }
    co_return std::nullopt;
}

QCoro::Task<AiAvailability> OnDeviceAiService::isAvailable() {
    // QCoro moves from a non-const lvalue handed to co_return, so the cache is returned as a copy.
    if (_availabilityCache) co_return AiAvailability(*_availabilityCache);
    // Failures are cached like successes, so a device without a handler is not asked again until a
    // recheck or a successful settings update.
    AiAvailability result;
    try {
        const QVariant answer = co_await _channel.invokeMethod(QStringLiteral("isAvailable"));
        result = availabilityOf(answer);
    } catch (const PlatformException& e) {
        result = unavailable(platformErrorText(e));
    } catch (const MissingHandlerException& e) {
        result = unavailable(e.text());
    } catch (const std::exception& e) {
        result = unavailable(QString::fromUtf8(e.what()));
    }
    _availabilityCache = result;
    co_return result;
}

QCoro::Task<OnDeviceAiService::Answer> OnDeviceAiService::_call(QString method, QVariantMap arguments,
                                                                QString timeoutMessage) {
    try {
        // withTimeout yields an empty optional when the limit passes. A set optional holding a
        // null QVariant is a real answer, which the typed helpers report as noResult.
        std::optional<QVariant> answer = co_await Scheduler::instance().withTimeout(
            _channel.invokeMethod(method, std::move(arguments)),
            std::chrono::duration_cast<Scheduler::Duration>(requestLimit));
        if (!answer) {
            // The call itself keeps running; its late answer is dropped by the time limit.
            Console::print(QStringLiteral("TagGenerator: %1 timed out").arg(method));
            // The "TimeoutException: " prefix lets callers recognise a timeout; generateTags
            // timing out gives "TimeoutException: Tag generation timed out".
            co_return Answer{std::nullopt, QStringLiteral("TimeoutException: ") + timeoutMessage};
        }
        co_return Answer{std::move(answer), {}};
    } catch (const PlatformException& e) {
        co_return Answer{std::nullopt, platformErrorText(e)};
    } catch (const MissingHandlerException& e) {
        co_return Answer{std::nullopt, e.text()};
    } catch (const std::exception& e) {
        co_return Answer{std::nullopt, QString::fromUtf8(e.what())};
    }
}

QCoro::Task<AiTextResult> OnDeviceAiService::_textRequest(QString method, QVariantMap arguments,
                                                          QString noResult, QString timeoutMessage) {
    // Checks run in order: transport error, null answer, wrong type, empty string. Only a string
    // with content marks the model warm, and a whitespace-only string passes.
    const Answer answer = co_await _call(method, std::move(arguments), std::move(timeoutMessage));
    if (!answer.value) co_return AiTextResult{std::nullopt, answer.error};
    const QVariant& v = *answer.value;
    if (!v.isValid() || v.isNull()) co_return AiTextResult{std::nullopt, noResult};
    if (v.typeId() != QMetaType::QString) co_return AiTextResult{std::nullopt, wrongTypeText(method, v)};
    const QString text = v.toString();
    if (text.isEmpty()) co_return AiTextResult{std::nullopt, noResult};
    _isModelWarm = true;
    co_return AiTextResult{text, std::nullopt};
}

QCoro::Task<AiListResult> OnDeviceAiService::_listRequest(QString method, QVariantMap arguments,
                                                          QString noResult, QString timeoutMessage) {
    const Answer answer = co_await _call(method, std::move(arguments), std::move(timeoutMessage));
    if (!answer.value) co_return AiListResult{{}, answer.error};
    const QVariant& v = *answer.value;
    if (!v.isValid() || v.isNull()) co_return AiListResult{{}, noResult};
    QStringList items;
    // A generic list is accepted element by element through toString; elements that convert to
    // empty strings are then dropped by boundedList.
    if (v.typeId() == QMetaType::QStringList) {
        items = v.toStringList();
    } else if (v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& element : v.toList())
            items << element.toString();
    } else {
        co_return AiListResult{{}, wrongTypeText(method, v)};
    }
    // An empty list is no error: it gives no items and no error text, and still marks the model
    // warm.
    _isModelWarm = true;
    // The defaults apply, at most 10 items of 50 UTF-16 units each.
    co_return AiListResult{boundedList(items), std::nullopt};
}

QCoro::Task<AiTextResult> OnDeviceAiService::executeSkill(QString prompt) {
    if (isBlank(prompt)) co_return AiTextResult{std::nullopt, QStringLiteral("Prompt cannot be empty")};
    const QVariantMap arguments{{QStringLiteral("prompt"), cutToLimit(prompt)}};
    co_return co_await _textRequest(QStringLiteral("executeSkill"), arguments,
                                    QStringLiteral("No result returned from LLM"),
                                    QStringLiteral("Skill execution timed out"));
}

QCoro::Task<AiListResult> OnDeviceAiService::generateTags(QString content) {
    // Blank content gives an empty list with no error, unlike the text requests, which say why
    // they refused.
    if (isBlank(content)) co_return AiListResult{};
    const QVariantMap arguments{{QStringLiteral("content"), cutToLimit(content)}};
    co_return co_await _listRequest(QStringLiteral("generateTags"), arguments,
                                    QStringLiteral("No tags returned from LLM"),
                                    QStringLiteral("Tag generation timed out"));
}

QCoro::Task<AiListResult> OnDeviceAiService::generateCategories(QString content) {
    if (isBlank(content)) co_return AiListResult{};
    // The content goes whole here, not through cutToLimit as in generateTags.
    const QVariantMap arguments{{QStringLiteral("content"), content}};
    co_return co_await _listRequest(QStringLiteral("generateCategories"), arguments,
                                    QStringLiteral("No categories returned from LLM"),
                                    QStringLiteral("Category generation timed out"));
}

QCoro::Task<AiTextResult> OnDeviceAiService::describeImageFromLabels(QStringList labels) {
    if (labels.isEmpty()) co_return AiTextResult{std::nullopt, QStringLiteral("No labels to describe")};
    // The channel method is describeImage, and the labels go as a list.
    const QVariantMap arguments{{QStringLiteral("labels"), labels}};
    co_return co_await _textRequest(QStringLiteral("describeImage"), arguments,
                                    QStringLiteral("No description returned from LLM"),
                                    QStringLiteral("Image description timed out"));
}

QCoro::Task<AiTextResult> OnDeviceAiService::generateImageTitle(QStringList labels, QString description) {
    // There is no blank check of its own: the fixed instruction text keeps the prompt non-blank,
    // so executeSkill always sends it, cut to the limit when long.
    const QString prompt =
        QStringLiteral(
            "You are titling a photo note. Based on the image description and detected labels below, "
            "write a concise title of 3 to 6 words. Output ONLY the title, no punctuation, no quotes, "
            "no explanation.\n\nDescription: ") +
        description + QStringLiteral("\nLabels: ") + labels.join(QStringLiteral(", ")) +
        QStringLiteral("\n\nTitle:");
    co_return co_await executeSkill(prompt);
}

QCoro::Task<AiTextResult> OnDeviceAiService::formatTranscript(QString transcript) {
    if (isBlank(transcript)) co_return AiTextResult{std::nullopt, QStringLiteral("Transcript is empty")};
    // The transcript is sent uncut.
    const QVariantMap arguments{{QStringLiteral("transcript"), transcript}};
    co_return co_await _textRequest(QStringLiteral("formatTranscript"), arguments,
                                    QStringLiteral("No formatted transcript returned from LLM"),
                                    QStringLiteral("Transcript formatting timed out"));
}

QCoro::Task<AiTextResult> OnDeviceAiService::answerQuery(QString query, QStringList context) {
    if (isBlank(query)) co_return AiTextResult{std::nullopt, QStringLiteral("Query cannot be empty")};
    // The context is checked only for being empty; blank strings inside it pass, and the query and
    // context are sent uncut.
    if (context.isEmpty()) co_return AiTextResult{std::nullopt, QStringLiteral("No entries to search")};
    const QVariantMap arguments{{QStringLiteral("query"), query}, {QStringLiteral("context"), context}};
    co_return co_await _textRequest(QStringLiteral("answerQuery"), arguments,
                                    QStringLiteral("No response from LLM"),
                                    QStringLiteral("AI query timed out"));
}
