#pragma once
// The native side of the model channel "lorelight/tag_generator" on this desktop: a local model
// server that speaks Ollama's HTTP API answers the channel's methods.
//
// The server's address is the service base "model_server" (default http://127.0.0.1:11434). Which
// model answers depends on the release stage and preference the app sends with "updateModelConfig":
// four preference keys name the four models, each with a default. Requests reach the server one at
// a time, in the order they arrived; a model download runs beside them. A request the app has given
// up on (its 120-second limit) is aborted, so the server stops working on it, and one that waited
// that long in line is never sent. Prompts, note texts and answers never reach the console: a log
// line names the method, the model and the time taken.

#include "platform/PlatformInterfaces.h"
#include "services/ai/OnDeviceAiService.h"

#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

class PluginRegistry;
class ModelProviderCore;

class ModelProvider : public Plugin {
    Q_OBJECT
public:
    static inline const QString registryKey = QStringLiteral("ModelProvider");
    static inline const QString serverBaseName = QStringLiteral("model_server");
    static inline const QString defaultServer = QStringLiteral("http://127.0.0.1:11434");

    // One of the four models: the values of "updateModelConfig" that select it, its preference key
    // and the model used while the key is missing or empty.
    struct ModelChoice {
        QString releaseStage; // "STABLE" or "PREVIEW"
        QString preference;   // "FULL" or "FAST"
        QString key;
        QString defaultModel;
    };
    static const QList<ModelChoice>& modelChoices();

    // Lists of tags and categories are cut to this many items of at most this many UTF-16 units.
    static constexpr qsizetype maxListItems = OnDeviceAiService::maxListItems;
    static constexpr qsizetype maxItemLength = OnDeviceAiService::maxItemLength;
    // A longer answer from the server is refused rather than read on.
    static constexpr qint64 maxAnswerBytes = 4LL * 1024 * 1024;
    // The app waits this long for a model request before it gives up.
    static constexpr std::chrono::seconds requestLimit{120};
    // The provider stops this much later than the app, so that the app's own time-out text is the
    // one its callers see.
    static constexpr std::chrono::milliseconds giveUpGrace{500};
    // The app sets no limit on "isAvailable"; each of its calls to the server gets this one.
    static constexpr std::chrono::seconds availabilityLimit{30};

    // Installs the channel's handler in `registry`.
    explicit ModelProvider(PluginRegistry& registry);
    ~ModelProvider() override;

    // The model the next request goes to.
    QString selectedModel() const;
    QUrl serverBase() const;
    // Model names whose download this provider started and that has not ended yet.
    QStringList downloadsRunning() const;

private:
    std::shared_ptr<ModelProviderCore> m_core;
};

// Registers the provider after the host's own plug-ins; it installs the model channel's handler.
void registerModelProvider(PluginRegistry& registry);
