#pragma once
// The one client of the on-device language model. The model lives behind the method channel
// "lorelight/tag_generator"; whoever ships the model ships its native side. Every request comes back
// as a result with an error text and never throws, so callers can test the texts the native side
// reports (rate limits, a model still downloading, a missing handler).

#include "models/ModelSettings.h"
#include "platform/Async.h"
#include "platform/MethodChannel.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

// An answer text or an error text; exactly one is set.
struct AiTextResult {
    std::optional<QString> text;
    std::optional<QString> error;
};

// A list answer with no error, or an empty list with the error text.
struct AiListResult {
    QStringList items;
    std::optional<QString> error;
};

// (true, nothing) or (false, the reason).
struct AiAvailability {
    bool available = false;
    std::optional<QString> error;
};

class OnDeviceAiService {
public:
    static inline const QString channelName = QStringLiteral("lorelight/tag_generator");
    static inline const QString releaseStageKey = QStringLiteral("ai_model_release_stage");
    static inline const QString preferenceKey = QStringLiteral("ai_model_preference");
    static constexpr std::chrono::seconds requestLimit{120};
    static constexpr qsizetype maxInputUnits = 3500;
    // Tags and categories a model gives, by its list methods or in a skill's answer, are held to this
    // many items of at most this many UTF-16 units: a runaway answer must not swell a note's header.
    static constexpr qsizetype maxListItems = 10;
    static constexpr qsizetype maxItemLength = 50;

    // The process-wide client, made on first use.
    static OnDeviceAiService& instance();
    // Making a client sends the stored settings without waiting; a failure is logged, never thrown.
    OnDeviceAiService();

    OnDeviceAiService(const OnDeviceAiService&) = delete;
    OnDeviceAiService& operator=(const OnDeviceAiService&) = delete;

    // Reads the stored settings and sends them to the native side.
    QCoro::Task<void> initialize();
    ModelSettings getModelSettings() const;
    // Stores the settings, then sends them. A platform error is logged and swallowed; any other failure
    // (no handler on the channel) reaches the caller. The settings stay stored either way.
    QCoro::Task<void> updateModelSettings(ModelSettings settings);
    // The same update for a person who changed a setting: the failure text of the send (a platform
    // error or no handler on the channel), nothing when the native side took the settings.
    QCoro::Task<std::optional<QString>> changeModelSettings(ModelSettings settings);

    // Asked once, then served from memory until a settings update succeeds.
    QCoro::Task<AiAvailability> isAvailable();
    // As isAvailable, but a remembered "not available" is asked again: the model may have been
    // downloaded or switched on since.
    QCoro::Task<AiAvailability> recheckAvailability();
    // Told after each settings update that reached the native side (the remembered availability is
    // gone then), so that what shows the model's availability can ask again.
    std::function<void()> onSettingsUpdated;

    QCoro::Task<AiTextResult> executeSkill(QString prompt);
    QCoro::Task<AiListResult> generateTags(QString content);
    QCoro::Task<AiListResult> generateCategories(QString content);
    QCoro::Task<AiTextResult> describeImageFromLabels(QStringList labels);
    QCoro::Task<AiTextResult> generateImageTitle(QStringList labels, QString description);
    QCoro::Task<AiTextResult> formatTranscript(QString transcript);
    QCoro::Task<AiTextResult> answerQuery(QString query, QStringList context);

    // False until one of the model requests has answered; the task queue shows "loading model" until then.
    bool isModelWarm() const { return _isModelWarm; }

    // A text past the limit keeps its first 3500 UTF-16 units (one fewer rather than half a surrogate
    // pair) followed by "...".
    static QString cutToLimit(const QString& text);
    // Trimmed, without empty items and repeats (case aside, the first kept), each item cut to
    // `maxLength` UTF-16 units (one fewer rather than half a surrogate pair), at most `maxItems`.
    static QStringList boundedList(const QStringList& items, qsizetype maxItems = maxListItems,
                                   qsizetype maxLength = maxItemLength);

private:
    struct Answer {
        std::optional<QVariant> value;
        QString error;
    };
    // Stores the settings, then sends them; throws what the channel throws.
    QCoro::Task<void> _sendModelSettings(ModelSettings settings);
    QCoro::Task<Answer> _call(QString method, QVariantMap arguments, QString timeoutMessage);
    QCoro::Task<AiTextResult> _textRequest(QString method, QVariantMap arguments, QString noResult,
                                           QString timeoutMessage);
    QCoro::Task<AiListResult> _listRequest(QString method, QVariantMap arguments, QString noResult,
                                           QString timeoutMessage);

    MethodChannel _channel{channelName};
    std::optional<AiAvailability> _availabilityCache;
    bool _isModelWarm = false;
};
