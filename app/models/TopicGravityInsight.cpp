/*
 * Saves and loads the insight as JSON. Each month is written as a two-element array [label,
 * count], and the months are read back in the order they were written, so oldest-first survives a
 * round trip.
 */
#include "TopicGravityInsight.h"

nlohmann::ordered_json TopicGravityInsight::toJson() const {
    // An explicit array, so an insight with no months still writes "monthly": [] rather than null.
    nlohmann::ordered_json monthly = nlohmann::ordered_json::array();
    for (const auto& [label, count] : m_monthly)
        monthly.push_back({label.toStdString(), count});
    return {{"topic", m_topic.toStdString()}, {"totalCount", m_totalCount}, {"monthly", monthly}};
}

// A missing key or a pair shorter than two elements throws from at(), so no partly filled insight
// is returned.
TopicGravityInsight TopicGravityInsight::fromJson(const nlohmann::ordered_json& json) {
    QList<QPair<QString, int>> monthly;
    for (const auto& pair : json.at("monthly"))
        monthly.append({QString::fromStdString(pair.at(0).get<std::string>()), pair.at(1).get<int>()});
    return TopicGravityInsight(QString::fromStdString(json.at("topic").get<std::string>()),
                               json.at("totalCount").get<int>(), std::move(monthly));
}
