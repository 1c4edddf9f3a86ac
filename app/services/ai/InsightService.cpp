#include "InsightService.h"

#include "platform/Platform.h"
#include "services/store/DatabaseService.h"
#include "utils/AppLogger.h"
#include "utils/Timestamp.h"

namespace {
const QString kTag = QStringLiteral("InsightService");
constexpr qint64 kMicrosPerDay = 86400LL * 1000000LL;

QString today() {
    return Timestamp::nowLocal().date().toString(QStringLiteral("yyyy-MM-dd"));
}
} // namespace

InsightService& InsightService::instance() {
    static InsightService service;
    return service;
}

QCoro::Task<void> InsightService::load() {
    try {
        auto& prefs = Platform::preferences();
        if (const auto stored = prefs.getString(cacheDateKey)) {
            if (const auto computedAt = Timestamp::parseIso(*stored)) {
                // Whole days, counted as the difference truncated: six days and 23 hours is still six.
                const qint64 days =
                    (Timestamp::nowLocal().toEpochMicros() - computedAt->toEpochMicros()) / kMicrosPerDay;
                if (days < 7) {
                    _loadFromCache();
                    if (m_topicGravity || m_recurringTheme) {
                        _pickDailyCard();
                        co_return;
                    }
                }
            }
        }
        co_await _compute();
        _pickDailyCard();
    } catch (const std::exception& e) {
        AppLogger::instance().warning(kTag, QStringLiteral("Insight computation failed: ") +
                                                QString::fromUtf8(e.what()));
    } catch (...) {
        AppLogger::instance().warning(kTag, QStringLiteral("Insight computation failed: unknown error"));
    }
}

void InsightService::_loadFromCache() {
    const auto stored = Platform::preferences().getString(cacheKey);
    if (!stored) return;
    try {
        _setFromJson(nlohmann::ordered_json::parse(stored->toStdString()));
        AppLogger::instance().info(kTag, QStringLiteral("Insights loaded from cache"));
    } catch (const std::exception& e) {
        AppLogger::instance().warning(kTag,
                                      QStringLiteral("Cache parse failed: ") + QString::fromUtf8(e.what()));
    }
}

void InsightService::_setFromJson(const nlohmann::ordered_json& json) {
    // One after the other, so a damaged second half leaves the first in place.
    const auto& gravity = json.at("topicGravity");
    m_topicGravity = gravity.is_null() ? std::nullopt : std::optional(TopicGravityInsight::fromJson(gravity));
    const auto& recurring = json.at("recurringTheme");
    m_recurringTheme =
        recurring.is_null() ? std::nullopt : std::optional(RecurringThemeInsight::fromJson(recurring));
}

QCoro::Task<void> InsightService::_compute() {
    auto& log = AppLogger::instance();
    try {
        log.info(kTag, QStringLiteral("Computing insights from notes"));
        const std::vector<Entry> notes = co_await DatabaseService::instance().getEntriesForInsights();
        if (notes.empty()) co_return;

        QList<InsightNoteData> data;
        data.reserve(qsizetype(notes.size()));
        for (const Entry& e : notes)
            data.append({e.categories(), e.tags(), e.createdAt().toIso()});
        const std::optional<nlohmann::ordered_json> result =
            co_await computeInWorker(std::move(data), Timestamp::nowLocal().toQDateTime());
        if (!result) co_return;

        _setFromJson(*result);
        auto& prefs = Platform::preferences();
        prefs.setString(cacheKey, QString::fromStdString(result->dump()));
        prefs.setString(cacheDateKey, Timestamp::nowLocal().toIso());
        log.info(kTag, QStringLiteral("Insights computed: gravity=%1, recurring=%2")
                           .arg(m_topicGravity ? m_topicGravity->topic() : QStringLiteral("null"),
                                m_recurringTheme ? m_recurringTheme->theme() : QStringLiteral("null")));
    } catch (const std::exception& e) {
        log.warning(kTag, QStringLiteral("Insight computation failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log.warning(kTag, QStringLiteral("Insight computation failed: unknown error"));
    }
}

void InsightService::_pickDailyCard() {
    m_dailyTopicGravity.reset();
    m_dailyRecurringTheme.reset();
    auto& prefs = Platform::preferences();
    if (prefs.getString(lastShownDateKey) == today()) return;
    const QString lastType = prefs.getString(lastShownTypeKey).value_or(QString());
    // The kinds take turns from one day with a card to the next whenever both exist.
    if (lastType == QStringLiteral("trend") && m_recurringTheme)
        m_dailyRecurringTheme = m_recurringTheme;
    else if (lastType == QStringLiteral("flashback") && m_topicGravity)
        m_dailyTopicGravity = m_topicGravity;
    else if (m_topicGravity)
        m_dailyTopicGravity = m_topicGravity;
    else
        m_dailyRecurringTheme = m_recurringTheme;
}

QCoro::Task<void> InsightService::markShown() {
    auto& prefs = Platform::preferences();
    prefs.setString(lastShownDateKey, today());
    prefs.setString(lastShownTypeKey,
                    m_dailyTopicGravity ? QStringLiteral("trend") : QStringLiteral("flashback"));
    m_dailyTopicGravity.reset();
    m_dailyRecurringTheme.reset();
    co_return;
}
