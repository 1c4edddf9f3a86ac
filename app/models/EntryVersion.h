#pragma once
// EntryVersion: one earlier content of a note, with when and why it was saved (for undoing a
// skill's change). JSON form: {"savedAt": ISO-8601, "content": …, "reason": …} in this order.

#include "utils/Timestamp.h"

#include <QString>

#include <nlohmann/json.hpp>

class EntryVersion {
public:
    EntryVersion() = default; // an empty value for containers
    EntryVersion(Timestamp savedAt, QString content, QString reason)
        : m_savedAt(savedAt)
        , m_content(std::move(content))
        , m_reason(std::move(reason)) {}

    const Timestamp& savedAt() const { return m_savedAt; }
    const QString& content() const { return m_content; }
    const QString& reason() const { return m_reason; }

    nlohmann::ordered_json toJson() const;
    // Throws std::runtime_error when "savedAt" is missing or not a time, or "content" is not text;
    // a missing or null "reason" reads as "Unknown".
    static EntryVersion fromJson(const nlohmann::ordered_json& json);

private:
    Timestamp m_savedAt;
    QString m_content;
    QString m_reason;
};
