#pragma once
// The three relative date formats of note lists, cards and screens, in en_US:
//   formatHumanReadableDate  "Today at 9:05 AM", "Yesterday at …", "Monday at …", "Mar 5 at …", "Mar 5, 2023
//   at …" formatShortDate          "Today", "Yesterday", "Monday", "Mar 5", "Mar 5, 2023" formatCompactDate
//   "9:05 AM" (today and yesterday), "Mon", "Mar 5", "3/5/23"
// Days are counted as calendar days between the given date and today (Clock), so a
// daylight-saving change does not shift them; a future date falls in the weekday column.

#include "utils/Timestamp.h"

#include <QDateTime>
#include <QString>

QString formatHumanReadableDate(const Timestamp& when);
QString formatShortDate(const Timestamp& when);
QString formatCompactDate(const Timestamp& when);

QString formatHumanReadableDate(const QDateTime& when);
QString formatShortDate(const QDateTime& when);
QString formatCompactDate(const QDateTime& when);
