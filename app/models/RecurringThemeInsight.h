#pragma once
// A topic (other than the topic gravity) that came back in the most different months.

#include <QString>

#include <nlohmann/json.hpp>

class RecurringThemeInsight {
public:
    RecurringThemeInsight(QString theme, int count, int monthSpan)
        : m_theme(std::move(theme))
        , m_count(count)
        , m_monthSpan(monthSpan) {}

    const QString& theme() const { return m_theme; }
    int count() const { return m_count; }
    int monthSpan() const { return m_monthSpan; }

    nlohmann::ordered_json toJson() const {
        return {{"theme", m_theme.toStdString()}, {"count", m_count}, {"monthSpan", m_monthSpan}};
    }
    // Throws nlohmann::json::exception when the object does not have the expected shape.
    static RecurringThemeInsight fromJson(const nlohmann::ordered_json& json) {
        return RecurringThemeInsight(QString::fromStdString(json.at("theme").get<std::string>()),
                                     json.at("count").get<int>(), json.at("monthSpan").get<int>());
    }

private:
    QString m_theme;
    int m_count;
    int m_monthSpan;
};
