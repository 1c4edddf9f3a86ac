/*
 * Turns a Timestamp into one of three relative date texts. columnOf() sorts its calendar date into
 * five columns against today's local date from Timestamp::nowLocal(), and each format picks its
 * pattern per column. All text comes from a fixed en_US QLocale, so month names, weekday names and
 * AM/PM do not follow the system locale. The QDateTime overloads convert through
 * Timestamp::fromQDateTime first.
 */
#include "DateFormats.h"

#include <QLocale>

namespace {
enum class Column { Today, Yesterday, ThisWeek, ThisYear, Earlier };

const QLocale& enUS() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

Column columnOf(QDate date) {
    const QDate today = Timestamp::nowLocal().date();
    // Positive for past dates. With today on a 2 January: 1 January gives 1 (Yesterday), and 31
    // December of the year before gives 2 (ThisWeek, tested before the year). 20 December gives 13
    // and is Earlier, since the years differ. Any future date is negative and so lands in
    // ThisWeek.
    const qint64 d = date.daysTo(today);
    if (d == 0) return Column::Today;
    if (d == 1) return Column::Yesterday;
    if (d < 7) return Column::ThisWeek;
    if (date.year() == today.year()) return Column::ThisYear;
    return Column::Earlier;
}

QString timeOf(const Timestamp& t) {
    return enUS().toString(t.time(), QStringLiteral("h:mm AP"));
}
QString dateOf(const Timestamp& t, const QString& pattern) {
    return enUS().toString(t.date(), pattern);
}
} // namespace

QString formatHumanReadableDate(const Timestamp& t) {
    switch (columnOf(t.date())) {
    case Column::Today:
        return QStringLiteral("Today at ") + timeOf(t);
    case Column::Yesterday:
        return QStringLiteral("Yesterday at ") + timeOf(t);
    case Column::ThisWeek:
        return dateOf(t, QStringLiteral("dddd")) + QStringLiteral(" at ") + timeOf(t);
    case Column::ThisYear:
        return dateOf(t, QStringLiteral("MMM d")) + QStringLiteral(" at ") + timeOf(t);
    case Column::Earlier:
        return dateOf(t, QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") + timeOf(t);
    }
    return {};
}

QString formatShortDate(const Timestamp& t) {
    switch (columnOf(t.date())) {
    case Column::Today:
        return QStringLiteral("Today");
    case Column::Yesterday:
        return QStringLiteral("Yesterday");
    case Column::ThisWeek:
        return dateOf(t, QStringLiteral("dddd"));
    case Column::ThisYear:
        return dateOf(t, QStringLiteral("MMM d"));
    case Column::Earlier:
        return dateOf(t, QStringLiteral("MMM d, yyyy"));
    }
    return {};
}

QString formatCompactDate(const Timestamp& t) {
    switch (columnOf(t.date())) {
    case Column::Today:
    case Column::Yesterday:
        return timeOf(t);
    case Column::ThisWeek:
        return dateOf(t, QStringLiteral("ddd"));
    case Column::ThisYear:
        return dateOf(t, QStringLiteral("MMM d"));
    case Column::Earlier:
        return dateOf(t, QStringLiteral("M/d/yy"));
    }
    return {};
}

QString formatHumanReadableDate(const QDateTime& when) {
    // A QDateTime in local time keeps its wall clock. Any other spec becomes a UTC Timestamp,
    // whose date() is the UTC calendar date.
    return formatHumanReadableDate(Timestamp::fromQDateTime(when));
}
QString formatShortDate(const QDateTime& when) {
    return formatShortDate(Timestamp::fromQDateTime(when));
}
QString formatCompactDate(const QDateTime& when) {
    return formatCompactDate(Timestamp::fromQDateTime(when));
}
