#pragma once
// The topic that came up most often in the recent notes, with its count per calendar month.

#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

class TopicGravityInsight {
public:
    TopicGravityInsight(QString topic, int totalCount, QList<QPair<QString, int>> monthly)
        : m_topic(std::move(topic))
        , m_totalCount(totalCount)
        , m_monthly(std::move(monthly)) {}

    const QString& topic() const { return m_topic; }
    int totalCount() const { return m_totalCount; }
    // (month label, count), oldest month first.
    const QList<QPair<QString, int>>& monthly() const { return m_monthly; }

    bool isAccelerating() const {
        return m_monthly.size() >= 2 && m_monthly.last().second > m_monthly.first().second;
    }

    nlohmann::ordered_json toJson() const;
    // Throws nlohmann::json::exception when the object does not have the expected shape.
    static TopicGravityInsight fromJson(const nlohmann::ordered_json& json);

private:
    QString m_topic;
    int m_totalCount;
    QList<QPair<QString, int>> m_monthly;
};
