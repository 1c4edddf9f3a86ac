/*
 * Converts a saved version to and from JSON. toJson writes savedAt, content and reason in that
 * order. fromJson checks each key for presence and type and throws std::runtime_error at the first
 * mismatch, so a partly valid object never yields a version.
 */
#include "EntryVersion.h"

#include <stdexcept>

nlohmann::ordered_json EntryVersion::toJson() const {
    nlohmann::ordered_json j;
    j["savedAt"] = m_savedAt.toIso().toStdString();
    j["content"] = m_content.toStdString();
    j["reason"] = m_reason.toStdString();
    return j;
}

EntryVersion EntryVersion::fromJson(const nlohmann::ordered_json& j) {
    if (!j.is_object()) throw std::runtime_error("version is not an object");
    const auto savedAt = j.find("savedAt");
    if (savedAt == j.end() || !savedAt->is_string()) throw std::runtime_error("savedAt is missing");
    // A savedAt string that parseIso cannot read throws below, just like a missing one.
    const auto when = Timestamp::parseIso(QString::fromStdString(savedAt->get<std::string>()));
    if (!when) throw std::runtime_error("savedAt is not a time");
    const auto content = j.find("content");
    if (content == j.end() || !content->is_string()) throw std::runtime_error("content is not text");
    QString reason = QStringLiteral("Unknown");
    // Only reason may be absent. A null value is treated like a missing one, but a number or any
    // other non-string still throws.
    if (const auto r = j.find("reason"); r != j.end() && !r->is_null()) {
        if (!r->is_string()) throw std::runtime_error("reason is not text");
        reason = QString::fromStdString(r->get<std::string>());
    }
    return EntryVersion(*when, QString::fromStdString(content->get<std::string>()), reason);
}
