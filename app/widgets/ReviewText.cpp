#include "ReviewText.h"

#include "models/ImageData.h"

#include <algorithm>

namespace ReviewText {
namespace {
const QString kMonths[] = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                           QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                           QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                           QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};

QDate localDate(const Timestamp& t) {
    return t.toLocal().date();
}

QString monthAndYear(QDate d) {
    return kMonths[d.month() - 1] + QLatin1Char(' ') +
           QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
}

bool blank(const QString& s) {
    return s.trimmed().isEmpty();
}

bool hasAudioPath(const Entry& e) {
    return e.audioPath() && !e.audioPath()->isEmpty();
}
} // namespace

QString topicGravityDescription(const TopicGravityInsight& insight) {
    QString s = QStringLiteral("You've saved %1 things about this").arg(insight.totalCount());
    if (insight.monthly().size() >= 2)
        s += QStringLiteral(", going back to ") + insight.monthly().first().first;
    s += QLatin1Char('.');
    if (insight.isAccelerating()) s += QStringLiteral(" You're saving more each month.");
    return s;
}

QString recurringThemeLine(int count, int monthSpan) {
    return QStringLiteral("%1 notes across %2 months").arg(count).arg(monthSpan);
}

int monthDistance(QDate from, QDate to) {
    return (to.year() - from.year()) * 12 + (to.month() - from.month());
}

QString memoryLabel(const Timestamp& created, QDate today) {
    const int m = monthDistance(localDate(created), today);
    if (m < 12) return QStringLiteral("%1 months ago today").arg(m);
    const int y = m / 12;
    if (y == 1) return QStringLiteral("One year ago today");
    return QStringLiteral("%1 years ago today").arg(y);
}

QString durationText(std::optional<int> seconds) {
    if (!seconds || *seconds <= 0) return {};
    if (*seconds < 60) return QStringLiteral("%1s").arg(*seconds);
    return QStringLiteral("%1m %2s").arg(*seconds / 60).arg(*seconds % 60);
}

QString memoryText(const Entry& entry) {
    if (hasAudioPath(entry) && blank(entry.content()))
        return QStringLiteral("Voice note · ") + durationText(entry.audioDuration());
    const QString text = entry.content().trimmed();
    return text.isEmpty() ? QStringLiteral("No content") : text;
}

QString digestSpan(int months) {
    if (months <= 1) return QStringLiteral("this month");
    if (months < 12) return QStringLiteral("%1 months").arg(months);
    if (months == 12) return QStringLiteral("1 year");
    // Tenths rounded half up in integers: a printf of months / 12.0 would round 15 months (1.25)
    // to even and read 1.2.
    const int tenths = (20 * months + 12) / 24;
    return QStringLiteral("%1.%2 years").arg(tenths / 10).arg(tenths % 10);
}

QString digestStatistics(const QList<Entry>& entries) {
    if (entries.isEmpty()) return QStringLiteral("No saves yet");
    const auto [oldest, newest] =
        std::minmax_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.createdAt().toEpochMicros() < b.createdAt().toEpochMicros();
        });
    const QDate first = localDate(oldest->createdAt());
    const QDate last = localDate(newest->createdAt());
    return QStringLiteral("%1 saves · %2 to %3 · %4")
        .arg(entries.size())
        .arg(monthAndYear(first), monthAndYear(last), digestSpan(monthDistance(first, last)));
}

QString digestTileTitle(const Entry& entry) {
    if (hasAudioPath(entry) && blank(entry.content())) return QStringLiteral("Voice note");
    if (!blank(entry.content())) return entry.content().section(QLatin1Char('\n'), 0, 0);
    return QStringLiteral("No content");
}

std::optional<QString> firstPicture(const Entry& entry) {
    if (entry.images().isEmpty()) return std::nullopt;
    const ImageData& image = entry.images().first();
    if (image.filename() == ImageData::kReindexingPlaceholder) return std::nullopt;
    const QString path = image.path().value_or(image.filename());
    if (path.isEmpty()) return std::nullopt;
    return path;
}

} // namespace ReviewText
