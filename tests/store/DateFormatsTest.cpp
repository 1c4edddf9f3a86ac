/*
 * Checks the three date formatters against a table of cases, with the process time zone set to
 * Berlin. Each case pins a fake clock to its own current moment, then expects the long, short and
 * compact labels. The short formatter is checked a second time through its QDateTime overload, and
 * both forms must give the same label.
 */
#include "utils/DateFormats.h"

#include "FakeScheduler.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {
// One row of the table: `now` is the moment the fake clock is set to, `when` is the timestamp
// being labelled, and the other three fields are the expected outputs of the long, short and
// compact formatters.
struct DateCase {
    const char16_t* now;
    const char16_t* when;
    const char* human;
    const char* shortForm;
    const char* compact;
};

// Berlin moved its clocks forward on 2026-03-29 and back on 2026-10-25: the midnights around those
// days are 23 and 25 hours apart, which must not shift a single label.
const DateCase kCases[] = {
    {u"2026-03-30T10:00:00.000", u"2026-03-30T08:05:00.000", "Today at 8:05 AM", "Today", "8:05 AM"},
    {u"2026-03-30T10:00:00.000", u"2026-03-30T00:00:00.000", "Today at 12:00 AM", "Today", "12:00 AM"},
    {u"2026-03-30T10:00:00.000", u"2026-03-29T23:30:00.000", "Yesterday at 11:30 PM", "Yesterday",
     "11:30 PM"},
    {u"2026-03-30T10:00:00.000", u"2026-03-29T01:15:00.000", "Yesterday at 1:15 AM", "Yesterday", "1:15 AM"},
    {u"2026-03-30T10:00:00.000", u"2026-03-27T14:00:00.000", "Friday at 2:00 PM", "Friday", "Fri"},
    {u"2026-03-30T10:00:00.000", u"2026-03-24T09:05:00.000", "Tuesday at 9:05 AM", "Tuesday", "Tue"},
    {u"2026-03-30T10:00:00.000", u"2026-03-23T09:05:00.000", "Mar 23 at 9:05 AM", "Mar 23", "Mar 23"},
    {u"2026-03-30T10:00:00.000", u"2026-03-01T21:45:00.000", "Mar 1 at 9:45 PM", "Mar 1", "Mar 1"},
    {u"2026-03-30T10:00:00.000", u"2025-03-01T21:45:00.000", "Mar 1, 2025 at 9:45 PM", "Mar 1, 2025",
     "3/1/25"},
    {u"2026-03-30T10:00:00.000", u"2026-03-31T09:00:00.000", "Tuesday at 9:00 AM", "Tuesday",
     "Tue"}, // future
    {u"2026-10-26T00:30:00.000", u"2026-10-25T23:59:00.000", "Yesterday at 11:59 PM", "Yesterday",
     "11:59 PM"},
    {u"2026-10-26T00:30:00.000", u"2026-10-24T12:00:00.000", "Saturday at 12:00 PM", "Saturday", "Sat"},
    {u"2026-01-05T08:00:00.000", u"2025-12-26T18:00:00.000", "Dec 26, 2025 at 6:00 PM", "Dec 26, 2025",
     "12/26/25"},
    {u"2026-01-05T08:00:00.000", u"2026-01-04T18:00:00.000", "Yesterday at 6:00 PM", "Yesterday", "6:00 PM"},
};

// From Monday 2026-03-30, Tuesday the 24th (six days back) still gets its weekday, while Monday
// the 23rd (seven days back) gets "Mar 23". A date in another year adds the year, which the
// compact form writes as "3/1/25".
TEST(DateFormats, TableAcrossDaysYearsAndDaylightSavingChanges) {
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library take up the TZ just set.
    tzset();
    for (const DateCase& c : kCases) {
        SCOPED_TRACE(QString::fromUtf16(c.when).toStdString());
        // Made inside the loop, so each case's formatters run with that case's own `now`.
        FakeScheduler clock(Timestamp::parseIso(c.now)->toEpochMicros());
        const Timestamp when = *Timestamp::parseIso(c.when);
        EXPECT_EQ(formatHumanReadableDate(when), QString::fromUtf8(c.human));
        EXPECT_EQ(formatShortDate(when), QString::fromUtf8(c.shortForm));
        EXPECT_EQ(formatCompactDate(when), QString::fromUtf8(c.compact));
        EXPECT_EQ(formatShortDate(when.toQDateTime()), QString::fromUtf8(c.shortForm));
    }
}
} // namespace
