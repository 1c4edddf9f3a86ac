// The insight statistics: plain data in, the cache map out. Runs in a worker thread, so it touches
// nothing process-wide (no clock, no preferences, no log).

#include "InsightService.h"

#include "utils/Timestamp.h"

#include <QDate>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <vector>

namespace {
const QSet<QString>& genericTopics() {
    static const QSet<QString> words{
        QStringLiteral("idea"),     QStringLiteral("ideas"),         QStringLiteral("thought"),
        QStringLiteral("thoughts"), QStringLiteral("note"),          QStringLiteral("notes"),
        QStringLiteral("work"),     QStringLiteral("personal"),      QStringLiteral("general"),
        QStringLiteral("misc"),     QStringLiteral("miscellaneous"), QStringLiteral("other"),
        QStringLiteral("things"),   QStringLiteral("stuff"),         QStringLiteral("important"),
        QStringLiteral("todo"),     QStringLiteral("todos"),         QStringLiteral("task"),
        QStringLiteral("tasks"),    QStringLiteral("life"),          QStringLiteral("daily"),
        QStringLiteral("random"),   QStringLiteral("various"),       QStringLiteral("update"),
        QStringLiteral("updates"),  QStringLiteral("info"),          QStringLiteral("information"),
        QStringLiteral("question"), QStringLiteral("questions"),     QStringLiteral("photo"),
        QStringLiteral("image"),    QStringLiteral("voice"),         QStringLiteral("audio"),
        QStringLiteral("link"),     QStringLiteral("links"),
    };
    return words;
}

QString monthKey(int year, int month) {
    return QStringLiteral("%1-%2").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
}

// The year and month as the time's own fields say: a UTC time keeps its UTC date, an offset time is
// moved to UTC first. Nothing when the text is no time.
std::optional<std::pair<int, int>> yearMonthOf(const QString& iso) {
    const auto t = Timestamp::parseIso(iso);
    if (!t || !t->isValid()) return std::nullopt;
    const QDate d = t->date();
    return std::make_pair(d.year(), d.month());
}

QString monthLabel(const QString& key) {
    static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const qsizetype dash = key.indexOf(QLatin1Char('-'));
    bool ok = false;
    const int month = dash < 0 ? 0 : key.mid(dash + 1).toInt(&ok);
    if (!ok || month < 1 || month > 12) return key;
    return QString::fromLatin1(names[month - 1]);
}

QString capitalised(QString s) {
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

struct TopicCount {
    QString topic;
    std::vector<std::pair<QString, int>> months; // in the order first met
    int total = 0;
};
} // namespace

std::optional<nlohmann::ordered_json>
InsightService::_runInsightComputation(const QList<InsightNoteData>& notes, const QDateTime& now) {
    if (notes.isEmpty()) return std::nullopt;
    const QString nowKey = monthKey(now.date().year(), now.date().month());
    const QSet<QString>& generic = genericTopics();

    std::vector<TopicCount> topics;
    QHash<QString, size_t> topicIndex;
    QStringList raw;
    for (const InsightNoteData& note : notes) {
        const auto ym = yearMonthOf(note.createdAt);
        const QString key = ym ? monthKey(ym->first, ym->second) : nowKey;

        // Exact duplicates go before lower-casing: a category Travel and a tag travel both count.
        raw.clear();
        for (const QStringList* list : {&note.categories, &note.tags})
            for (const QString& t : *list)
                if (!raw.contains(t)) raw.append(t);

        for (const QString& t : raw) {
            const QString topic = t.trimmed().toLower();
            if (topic.size() < 3 || generic.contains(topic)) continue;
            auto it = topicIndex.constFind(topic);
            size_t index;
            if (it == topicIndex.cend()) {
                index = topics.size();
                topicIndex.insert(topic, index);
                topics.push_back(TopicCount{topic, {}, 0});
            } else {
                index = *it;
            }
            TopicCount& tc = topics[index];
            auto month = std::find_if(tc.months.begin(), tc.months.end(),
                                      [&](const auto& m) { return m.first == key; });
            if (month == tc.months.end())
                tc.months.emplace_back(key, 1);
            else
                ++month->second;
            ++tc.total;
        }
    }

    // Strictly greater keeps the topic met first among equals.
    const TopicCount* gravity = nullptr;
    for (const TopicCount& tc : topics)
        if (tc.total > 3 && (!gravity || tc.total > gravity->total)) gravity = &tc;

    const TopicCount* recurring = nullptr;
    for (const TopicCount& tc : topics) {
        if (&tc == gravity || tc.months.size() < 2 || tc.total <= 2) continue;
        if (!recurring || tc.months.size() > recurring->months.size()) recurring = &tc;
    }

    nlohmann::ordered_json result;
    if (gravity) {
        auto months = gravity->months;
        std::sort(months.begin(), months.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<QPair<QString, int>> monthly;
        for (const auto& [key, count] : months)
            monthly.append({monthLabel(key), count});
        result["topicGravity"] =
            TopicGravityInsight(capitalised(gravity->topic), gravity->total, monthly).toJson();
    } else {
        result["topicGravity"] = nullptr;
    }
    if (recurring)
        result["recurringTheme"] = RecurringThemeInsight(capitalised(recurring->topic), recurring->total,
                                                         static_cast<int>(recurring->months.size()))
                                       .toJson();
    else
        result["recurringTheme"] = nullptr;
    return result;
}

QCoro::Task<std::optional<nlohmann::ordered_json>>
InsightService::computeInWorker(QList<InsightNoteData> notes, QDateTime now) {
    QFuture<std::optional<nlohmann::ordered_json>> future =
        QtConcurrent::run([notes = std::move(notes), now]() { return _runInsightComputation(notes, now); });
    co_return co_await future;
}
