#pragma once
// The model choices the user makes in the settings dialog; they are stored as preferences and sent to
// the native side of the model channel.

#include <QString>

#include <cstddef>
#include <optional>

enum class ModelReleaseStage { stable, preview };
enum class ModelPreference { full, fast };

// Lower-case names as stored in the preference store.
QString name(ModelReleaseStage stage);
QString name(ModelPreference preference);
// The name with its first letter upper-cased, as the settings dialog shows it.
QString displayName(ModelReleaseStage stage);
QString displayName(ModelPreference preference);
// Stored text back to a value; a text naming no value gives nothing.
std::optional<ModelReleaseStage> releaseStageFromName(const QString& text);
std::optional<ModelPreference> preferenceFromName(const QString& text);

class ModelSettings {
public:
    ModelSettings() = default;
    ModelSettings(ModelReleaseStage releaseStage, ModelPreference preference)
        : m_releaseStage(releaseStage)
        , m_preference(preference) {}

    ModelReleaseStage releaseStage() const { return m_releaseStage; }
    ModelPreference preference() const { return m_preference; }

    ModelSettings copyWith(std::optional<ModelPreference> preference = std::nullopt,
                           std::optional<ModelReleaseStage> releaseStage = std::nullopt) const {
        return ModelSettings(releaseStage.value_or(m_releaseStage), preference.value_or(m_preference));
    }

    bool operator==(const ModelSettings&) const = default;

private:
    ModelReleaseStage m_releaseStage = ModelReleaseStage::stable;
    ModelPreference m_preference = ModelPreference::full;
};

size_t qHash(const ModelSettings& settings, size_t seed = 0) noexcept;
