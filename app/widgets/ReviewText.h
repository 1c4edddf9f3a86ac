#pragma once
// The texts of the review blocks (the insight card, the memory carousel, the topic digest), worked
// out from their notes and insights alone, so each can be checked without a widget.

#include "models/Entry.h"
#include "models/TopicGravityInsight.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace ReviewText {

// "You've saved 7 things about this, going back to Nov. You're saving more each month."
QString topicGravityDescription(const TopicGravityInsight& insight);
// "<count> notes across <monthSpan> months"
QString recurringThemeLine(int count, int monthSpan);

// Calendar months from `from` to `to` (negative when `to` is earlier).
int monthDistance(QDate from, QDate to);

// "5 months ago today", "One year ago today", "3 years ago today", counted from `today`.
QString memoryLabel(const Timestamp& created, QDate today);
// "Voice note · 1m 15s" for a voice note without text, else the trimmed text or "No content".
QString memoryText(const Entry& entry);
// "", "42s", "1m 15s".
QString durationText(std::optional<int> seconds);

// "this month", "<m> months", "1 year" or "<m/12 to one decimal> years".
QString digestSpan(int months);
// "<n> saves · Mar 2024 to Apr 2024 · this month", or "No saves yet".
QString digestStatistics(const QList<Entry>& entries);
// The text before the first line break, "Voice note" for a voice note without text, or "No content".
QString digestTileTitle(const Entry& entry);

// The note's first picture that can be drawn: none when it has none, or only the stand-in that an
// index copy carries for a note whose picture path is not in the index.
std::optional<QString> firstPicture(const Entry& entry);

} // namespace ReviewText
