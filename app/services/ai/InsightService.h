#pragma once
// Turns the tags and categories of the last 90 days of notes into two insights (the topic that gathers
// weight, and a theme that keeps coming back) and picks at most one of them as today's card. The
// statistics run in a worker on copied data and are cached in the preferences for a week.

#include "models/RecurringThemeInsight.h"
#include "models/TopicGravityInsight.h"
#include "platform/Async.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// What the worker gets of one note: nothing that ties it to the UI thread.
struct InsightNoteData {
    QStringList categories;
    QStringList tags;
    QString createdAt; // ISO-8601
};

class InsightService {
public:
    static inline const QString cacheKey = QStringLiteral("insight_cache_v2");
    static inline const QString cacheDateKey = QStringLiteral("insight_cache_date");
    static inline const QString lastShownDateKey = QStringLiteral("insight_last_shown_date");
    static inline const QString lastShownTypeKey = QStringLiteral("insight_last_shown_type");

    static InsightService& instance();
    InsightService() = default;
    InsightService(const InsightService&) = delete;
    InsightService& operator=(const InsightService&) = delete;

    // Fills the insights (from the cache when it is fresh) and today's card; never fails.
    QCoro::Task<void> load();
    // Records that today's card was shown and clears it. Take a copy of the card first.
    QCoro::Task<void> markShown();

    const std::optional<TopicGravityInsight>& topicGravity() const { return m_topicGravity; }
    const std::optional<RecurringThemeInsight>& recurringTheme() const { return m_recurringTheme; }
    const std::optional<TopicGravityInsight>& dailyTopicGravity() const { return m_dailyTopicGravity; }
    const std::optional<RecurringThemeInsight>& dailyRecurringTheme() const { return m_dailyRecurringTheme; }

    // The statistics on plain data; nothing when there are no notes. `now` stands in for notes
    // without a readable creation time. Safe to run on any thread.
    static std::optional<nlohmann::ordered_json> _runInsightComputation(const QList<InsightNoteData>& notes,
                                                                        const QDateTime& now);
    // The same, run in a background worker and awaited, so the event loop keeps turning.
    static QCoro::Task<std::optional<nlohmann::ordered_json>> computeInWorker(QList<InsightNoteData> notes,
                                                                              QDateTime now);

private:
    void _loadFromCache();
    QCoro::Task<void> _compute();
    void _pickDailyCard();
    void _setFromJson(const nlohmann::ordered_json& json);

    std::optional<TopicGravityInsight> m_topicGravity;
    std::optional<RecurringThemeInsight> m_recurringTheme;
    std::optional<TopicGravityInsight> m_dailyTopicGravity;
    std::optional<RecurringThemeInsight> m_dailyRecurringTheme;
};
