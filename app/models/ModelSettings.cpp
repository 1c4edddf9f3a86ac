/*
 * Maps the two model-choice enums to and from their stored lower-case names through small lookup
 * tables, derives display names from those names, and hashes ModelSettings for Qt hash containers.
 * Both directions read the same table, so a new enumerator needs a row here: without one its name
 * comes back empty and no text parses to it.
 */
#include "ModelSettings.h"

#include <QHashFunctions>

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<ModelReleaseStage, const char*>, 2> kStages{{
    {ModelReleaseStage::stable, "stable"},
    {ModelReleaseStage::preview, "preview"},
}};
constexpr std::array<std::pair<ModelPreference, const char*>, 2> kPreferences{{
    {ModelPreference::full, "full"},
    {ModelPreference::fast, "fast"},
}};

// Linear scan of the table; a value with no row gives an empty QString rather than failing.
template <typename E, size_t N>
QString nameIn(const std::array<std::pair<E, const char*>, N>& table, E value) {
    for (const auto& [v, n] : table)
        if (v == value) return QString::fromLatin1(n);
    return {};
}

// Comparison is exact and case-sensitive: "preview" maps back, but "Preview" or " preview" gives
// nothing.
template <typename E, size_t N>
std::optional<E> valueIn(const std::array<std::pair<E, const char*>, N>& table, const QString& text) {
    // Declaration order decides; the first equal name wins.
    for (const auto& [v, n] : table)
        if (text == QLatin1String(n)) return v;
    return std::nullopt;
}

// Upper-cases only the first character, so "preview" becomes "Preview"; an empty name stays empty.
QString capitalised(QString s) {
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}
} // namespace

QString name(ModelReleaseStage stage) {
    return nameIn(kStages, stage);
}
QString name(ModelPreference preference) {
    return nameIn(kPreferences, preference);
}
QString displayName(ModelReleaseStage stage) {
    return capitalised(name(stage));
}
QString displayName(ModelPreference preference) {
    return capitalised(name(preference));
}

std::optional<ModelReleaseStage> releaseStageFromName(const QString& text) {
    return valueIn(kStages, text);
}
std::optional<ModelPreference> preferenceFromName(const QString& text) {
    return valueIn(kPreferences, text);
}

// Hashes the same two fields that the defaulted operator== compares, both as ints, so equal
// settings always hash alike.
size_t qHash(const ModelSettings& settings, size_t seed) noexcept {
    return qHashMulti(seed, static_cast<int>(settings.releaseStage()),
                      static_cast<int>(settings.preference()));
}
