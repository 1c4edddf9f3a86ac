/*
 * Tests Timestamp, which holds a date and time to the microsecond along with whether it is UTC or
 * local wall time, and prints it with toIso. Local readings depend on the process time zone, which
 * setTimeZone sets through TZ. FakeScheduler supplies the clock behind nowUtc and nowLocal. The
 * tests cover exact round trips, looser inputs normalised to canonical text, rejected text, the
 * written layout against fromFields across the calendar, and conversions to and from UTC and
 * QDateTime.
 */
#include "utils/Timestamp.h"

#include "FakeScheduler.h"
#include "QtPrinters.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace {
// tzset makes the C library reread TZ, so local conversions after this call use the new zone.
void setTimeZone(const char* tz) {
    qputenv("TZ", tz);
    tzset();
}

// utc is whether the parsed value must be marked UTC, which the trailing Z decides.
struct RoundTrip {
    const char* text;
    bool utc;
};

TEST(Timestamp, IsoTextReadsBackAndWritesOutUnchanged) {
    setTimeZone("Europe/Berlin");
    // Fraction width is kept: three digits stay three and six stay six. Years before the epoch and
    // year 1 are included.
    const RoundTrip cases[] = {
        {"2024-03-05T09:07:00.000", false},
        {"2024-03-05T09:07:00.123", false},
        {"2024-03-05T09:07:00.123456", false},
        {"2024-03-05T09:07:00.000001", false},
        {"2024-03-05T09:07:00.123Z", true},
        {"2024-03-05T09:07:00.000450Z", true},
        {"1969-12-31T23:59:59.999999Z", true},
        {"0001-01-01T00:00:00.000", false},
        // Inside the spring-forward gap and the autumn overlap of Berlin: the wall reading is kept.
        {"2024-03-31T02:30:00.000", false},
        {"2024-10-27T02:30:00.500", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = Timestamp::parseIso(QString::fromLatin1(c.text));
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->isUtc(), c.utc);
        EXPECT_EQ(t->toIso(), QString::fromLatin1(c.text));
    }
}

TEST(Timestamp, LooserFormsParseToTheCanonicalText) {
    setTimeZone("Europe/Berlin");
    // Looser forms are normalised. A date alone means midnight, and a missing fraction becomes
    // ".000". ".5" becomes ".500", and seven digits are cut, not rounded: "1234567" gives
    // "123456". The basic format without separators and a lowercase z are accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-03-05", "2024-03-05T00:00:00.000"},
        {"2024-03-05 09:07", "2024-03-05T09:07:00.000"},
        {"2024-03-05T09:07:01", "2024-03-05T09:07:01.000"},
        {"2024-03-05T09:07:01.5", "2024-03-05T09:07:01.500"},
        {"2024-03-05T09:07:01.1234567", "2024-03-05T09:07:01.123456"},
        {"20240305T090701", "2024-03-05T09:07:01.000"},
        {"2024-03-05T09:07:01z", "2024-03-05T09:07:01.000Z"},
        // An offset makes a UTC time at the same instant.
        {"2024-03-05T09:07:01+02:00", "2024-03-05T07:07:01.000Z"},
        {"2024-03-05T01:00:00-0130", "2024-03-05T02:30:00.000Z"},
        {"2024-03-05T00:30:00+01", "2024-03-04T23:30:00.000Z"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        const auto t = Timestamp::parseIso(QString::fromLatin1(in));
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->toIso(), QString::fromLatin1(out));
    }
}

TEST(Timestamp, MalformedTextDoesNotParse) {
    // These are rejected: month 13 or 0, Feb 30, Feb 29 in 2023 and in 1900 (a century year that
    // is not a leap year), year 0, April 31, a non-digit or empty fraction, a wrong separator,
    // hour 24, minute 60, second 61, unpadded fields, an empty time, surrounding spaces, a +25:00
    // offset, and text after Z.
    const char* cases[] = {"",
                           "yesterday",
                           "2024-13-01T00:00:00.000",
                           "2024-02-30T00:00:00.000",
                           "2023-02-29T00:00:00.000",
                           "1900-02-29T00:00:00.000Z",
                           "0000-01-01T00:00:00.000",
                           "2024-00-10T00:00:00.000",
                           "2024-04-31T00:00:00.000000",
                           "2024-03-05T09:07:00.00a",
                           "2024-03-05X09:07:00.000",
                           "2024-03-05T24:00:00.000",
                           "2024-03-05T09:60:00.000",
                           "2024-03-05T09:07:61.000",
                           "2024-3-5",
                           "2024-03-05T",
                           "2024-03-05T09:07:00.",
                           "2024-03-05T09:07:00.000 ",
                           " 2024-03-05",
                           "2024-03-05T09:07:00.000+25:00",
                           "2024-03-05T09:07:00.000Zjunk"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(Timestamp::parseIso(QString::fromLatin1(c)).has_value());
    }
}

// The layout the app writes is read on a short path of its own; across the calendar it must give
// what the date and time fields give.
TEST(Timestamp, WrittenLayoutReadsAsItsDateAndTime) {
    // Stepping 97 days from year 1 to 9999 checks about 37,600 dates. The hour is day % 24, the
    // minute is month × 4 (4 to 48), and the second is 59.
    for (QDate d(1, 1, 1); d.year() < 10000; d = d.addDays(97)) {
        const QTime time(d.day() % 24, d.month() * 4, 59);
        for (const auto& [micro, utc] :
             {std::pair(0, false), std::pair(7000, true), std::pair(123456, false)}) {
            const Timestamp expected = Timestamp::fromFields(d, time, micro, utc);
            SCOPED_TRACE(expected.toIso().toStdString());
            EXPECT_EQ(Timestamp::parseIso(expected.toIso()), expected);
        }
    }
    // The last microsecond of a leap day.
    EXPECT_EQ(Timestamp::parseIso(u"2000-02-29T23:59:59.999999Z"),
              Timestamp::fromFields(QDate(2000, 2, 29), QTime(23, 59, 59), 999999, true));
}

TEST(Timestamp, NowComesFromTheClockWithItsMicroseconds) {
    setTimeZone("UTC");
    // The clock starts at the given epoch microseconds.
    FakeScheduler clock(1781524800123456LL); // 2026-06-15 12:00:00.123456 UTC
    EXPECT_EQ(Timestamp::nowUtc().toIso(), QStringLiteral("2026-06-15T12:00:00.123456Z"));
    // Berlin in June is UTC+2, so the same instant reads 14:00 local, and toEpochMicros is
    // unchanged.
    setTimeZone("Europe/Berlin");
    EXPECT_EQ(Timestamp::nowLocal().toIso(), QStringLiteral("2026-06-15T14:00:00.123456"));
    EXPECT_EQ(Timestamp::nowLocal().toEpochMicros(), 1781524800123456LL);
}

TEST(Timestamp, ConvertsBetweenLocalUtcAndQDateTime) {
    setTimeZone("Europe/Berlin");
    // Berlin in July is UTC+2, so local 12:00 is 10:00Z, keeping the 250 microseconds.
    const auto local = *Timestamp::parseIso(u"2024-07-01T12:00:00.000250");
    EXPECT_EQ(local.toUtc().toIso(), QStringLiteral("2024-07-01T10:00:00.000250Z"));
    EXPECT_EQ(local.toUtc().toLocal(), local);
    // QDateTime holds milliseconds, so the 250 microseconds do not show in this comparison.
    EXPECT_EQ(local.toQDateTime(), QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::LocalTime));
    EXPECT_EQ(Timestamp::fromQDateTime(QDateTime(QDate(2024, 7, 1), QTime(12, 0, 0, 7), Qt::UTC)).toIso(),
              QStringLiteral("2024-07-01T12:00:00.007Z"));
    // A QDateTime with a fixed +3600 s offset becomes UTC one hour earlier.
    EXPECT_EQ(Timestamp::fromQDateTime(QDateTime(QDate(2024, 7, 1), QTime(12, 0), QTimeZone(3600))).toIso(),
              QStringLiteral("2024-07-01T11:00:00.000Z"));
    EXPECT_LT(local, local.addMicros(1));
    // addSecs keeps the value local and keeps its microseconds.
    EXPECT_EQ(local.addSecs(3600).toIso(), QStringLiteral("2024-07-01T13:00:00.000250"));
    EXPECT_FALSE(Timestamp().isValid());
}
} // namespace
