/*
 * Implements Timestamp as microseconds of wall time since 1970-01-01T00:00, plus a UTC flag and a
 * validity flag. For UTC values that count is the epoch time itself. Local values hold the clock
 * reading and meet the time zone only in localEpochToWall() and toEpochMicros(), both through
 * QDateTime. Parsing tries parseCanonical(), which reads only the fixed toIso() layout, then the
 * general Reader path in parseIso().
 */
#include "Timestamp.h"

#include "platform/Clock.h"

namespace {
constexpr qint64 kMicrosPerDay = 86400LL * 1000000LL;
constexpr qint64 kJulianDayOfEpoch = 2440588;

// Rounds toward negative infinity, unlike plain division: floorDiv(-1, 1000) is -1 and
// floorMod(-1, 1000) is 999. This lets times before 1970 split into a date and a non-negative time
// of day.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
qint64 floorMod(qint64 a, qint64 b) {
    return a - floorDiv(a, b) * b;
}

qint64 wallFromFields(QDate date, QTime time, int microsecond) {
    // Takes the time only to whole seconds. Milliseconds must come in through microsecond, which
    // is why fromQDateTime() passes msec() * 1000.
    return (date.toJulianDay() - kJulianDayOfEpoch) * kMicrosPerDay +
           qint64(time.hour() * 3600 + time.minute() * 60 + time.second()) * 1000000 + microsecond;
}

// Splits a wall reading into its date, its time to the millisecond and the sub-millisecond rest.
struct WallParts {
    QDate date;
    QTime timeMs;
    int subMs;
};
WallParts splitWall(qint64 wall) {
    // Example: a wall reading of -1 gives day -1 (the day before the epoch day) and inDay
    // 86,399,999,999. That is 23:59:59.999 with subMs 999.
    const qint64 day = floorDiv(wall, kMicrosPerDay);
    const qint64 inDay = floorMod(wall, kMicrosPerDay);
    return {QDate::fromJulianDay(day + kJulianDayOfEpoch), QTime::fromMSecsSinceStartOfDay(int(inDay / 1000)),
            int(inDay % 1000)};
}

qint64 localEpochToWall(qint64 epochMicros) {
    // Because ms is floored, the rest stays in 0..999 even before 1970. QDateTime reads the
    // millisecond in local time, and the rest is added back to that reading.
    const qint64 ms = floorDiv(epochMicros, 1000);
    const int rest = int(epochMicros - ms * 1000);
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return wallFromFields(dt.date(), dt.time(), dt.time().msec() * 1000 + rest);
}

class Reader {
public:
    explicit Reader(QStringView s)
        : m_s(s) {}
    bool atEnd() const { return m_pos >= m_s.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_s[m_pos]; }
    bool eat(QChar c) {
        if (peek() != c) return false;
        ++m_pos;
        return true;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(int n) {
        if (m_pos + n > m_s.size()) return std::nullopt;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const QChar c = m_s[m_pos + i];
            if (c < u'0' || c > u'9') return std::nullopt;
            v = v * 10 + (c.unicode() - u'0');
        }
        m_pos += n;
        return v;
    }
    bool nextIsDigit() const { return !atEnd() && peek() >= u'0' && peek() <= u'9'; }
    // A fraction of a second: one or more digits, truncated to microseconds.
    std::optional<int> fraction() {
        if (!nextIsDigit()) return std::nullopt;
        int v = 0, n = 0;
        while (nextIsDigit()) {
            // Digits past the sixth are consumed but dropped, and short fractions are scaled up:
            // ".5" gives 500000 and ".1234567" gives 123456.
            if (n < 6) v = v * 10 + (peek().unicode() - u'0');
            ++n;
            ++m_pos;
        }
        for (; n < 6; ++n)
            v *= 10;
        return v;
    }

private:
    QStringView m_s;
    qsizetype m_pos = 0;
};
// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, for years from 1 on (the
// same count as QDate's Julian days, without building a QDate).
constexpr qint64 daysFromCivil(int year, int month, int day) {
    // Years are counted from 1 March, so the leap day ends the year. y / 400 truncates toward
    // zero, so y must not be negative.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    // Days since 1 March: month 3 gives 0, and month 1 gives (153 * 10 + 2) / 5 = 306.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years, or 146097 days. The last constant moves day 0 to 1970-01-01, as the
    // static_assert below checks.
    return qint64(era) * 146097 + dayOfEra - 719468;
}
static_assert(daysFromCivil(1970, 1, 1) == 0 && daysFromCivil(2000, 3, 1) == 11017);

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The layout toIso writes ("2024-01-15T10:30:00.000", three more digits for microseconds, "Z"
// for UTC) read with fixed positions and plain arithmetic; every list reads two of these a note.
// nullopt for any other text, which the general reader then decides on.
template <typename Unit>
std::optional<std::pair<qint64, bool>> parseCanonical(const Unit* text, qsizetype n) {
    const bool utc = n > 0 && text[n - 1] == u'Z';
    const qsizetype digitsEnd = utc ? n - 1 : n;
    // 23 characters carry milliseconds and 26 carry microseconds; a trailing Z is not counted.
    if (digitsEnd != 23 && digitsEnd != 26) return std::nullopt;
    static constexpr char16_t kLayout[] = u"0000-00-00T00:00:00.000000";
    int fields[7] = {}; // year, month, day, hour, minute, second, fraction
    int field = 0;
    for (qsizetype i = 0; i < digitsEnd; ++i) {
        const char16_t c = text[i];
        // Each '0' in kLayout wants a digit for the current field, and each matching separator
        // moves on to the next field. The six separators thus fill seven fields.
        if (kLayout[i] == u'0') {
            if (c < u'0' || c > u'9') return std::nullopt;
            fields[field] = fields[field] * 10 + (c - u'0');
        } else if (c != kLayout[i]) {
            return std::nullopt;
        } else {
            ++field;
        }
    }
    const auto [year, month, day, hour, minute, second, fraction] = fields;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    // Example: "2024-01-15T10:30:00.123Z" has digitsEnd 23 and fraction 123, so micro is 123000
    // and the result is UTC.
    const int micro = digitsEnd == 23 ? fraction * 1000 : fraction;
    const qint64 wall = daysFromCivil(year, month, day) * kMicrosPerDay +
                        qint64(hour * 3600 + minute * 60 + second) * 1000000 + micro;
    return std::pair(wall, utc);
}

} // namespace

Timestamp Timestamp::nowLocal() {
    return fromEpochMicros(Clock::instance().epochMicros(), false);
}

Timestamp Timestamp::nowUtc() {
    return fromEpochMicros(Clock::instance().epochMicros(), true);
}

Timestamp Timestamp::fromEpochMicros(qint64 epochMicros, bool utc) {
    return utc ? Timestamp(epochMicros, true) : Timestamp(localEpochToWall(epochMicros), false);
}

Timestamp Timestamp::fromFields(QDate date, QTime time, int microsecond, bool utc) {
    if (!date.isValid() || !time.isValid() || microsecond < 0 || microsecond > 999999) return {};
    return Timestamp(wallFromFields(date, time, microsecond), utc);
}

Timestamp Timestamp::fromQDateTime(const QDateTime& dt) {
    if (!dt.isValid()) return {};
    if (dt.timeSpec() == Qt::LocalTime)
        return Timestamp(wallFromFields(dt.date(), dt.time(), dt.time().msec() * 1000), false);
    return Timestamp(dt.toMSecsSinceEpoch() * 1000, true);
}

std::optional<Timestamp> Timestamp::parseIsoUtf8(QByteArrayView text) {
    // The fast path reads the raw UTF-8 bytes, where a non-ASCII byte simply fails the layout.
    // Only then is the text decoded for the general reader.
    if (const auto canonical = parseCanonical(reinterpret_cast<const uchar*>(text.data()), text.size()))
        return Timestamp(canonical->first, canonical->second);
    return parseIso(QString::fromUtf8(text));
}

std::optional<Timestamp> Timestamp::parseIso(QStringView text) {
    if (const auto canonical = parseCanonical(text.utf16(), text.size()))
        return Timestamp(canonical->first, canonical->second);
    Reader r(text);
    int year = 0;
    // A signed year takes exactly six digits, as toIso() writes years outside 0..9999; otherwise
    // it takes exactly four.
    if (r.peek() == u'+' || r.peek() == u'-') {
        const bool negative = r.peek() == u'-';
        r.eat(r.peek());
        const auto y = r.digits(6);
        if (!y) return std::nullopt;
        year = negative ? -*y : *y;
    } else {
        const auto y = r.digits(4);
        if (!y) return std::nullopt;
        year = *y;
    }
    const bool dashed = r.eat(u'-');
    const auto month = r.digits(2);
    // The date takes both dashes or neither. "20240115" and "2024-01-15" pass; "2024-0115" fails
    // here, and "202401-15" fails at the day.
    if (!month || (dashed && !r.eat(u'-'))) return std::nullopt;
    const auto day = r.digits(2);
    if (!day) return std::nullopt;

    int hour = 0, minute = 0, second = 0, micro = 0;
    // A date alone means midnight. Minutes and seconds are each optional, and a fraction is read
    // only after seconds.
    if (r.eat(u'T') || r.eat(u't') || r.eat(u' ')) {
        const auto h = r.digits(2);
        if (!h) return std::nullopt;
        hour = *h;
        const bool colon = r.eat(u':');
        if (colon || r.nextIsDigit()) {
            const auto m = r.digits(2);
            if (!m) return std::nullopt;
            minute = *m;
            const bool colon2 = r.eat(u':');
            if (colon2 || r.nextIsDigit()) {
                // The two time separators must agree, so "10:3000" and "1030:00" are rejected.
                if (colon2 != colon) return std::nullopt;
                const auto s = r.digits(2);
                if (!s) return std::nullopt;
                second = *s;
                if (r.eat(u'.') || r.eat(u',')) {
                    const auto f = r.fraction();
                    if (!f) return std::nullopt;
                    micro = *f;
                }
            }
        }
    }

    bool utc = false;
    int offsetMinutes = 0;
    if (r.eat(u'Z') || r.eat(u'z')) {
        utc = true;
    } else if (r.peek() == u'+' || r.peek() == u'-') {
        const int sign = r.peek() == u'-' ? -1 : 1;
        r.eat(r.peek());
        const auto oh = r.digits(2);
        if (!oh || *oh > 23) return std::nullopt;
        int om = 0;
        const bool colon = r.eat(u':');
        if (colon || r.nextIsDigit()) {
            const auto m = r.digits(2);
            if (!m || *m > 59) return std::nullopt;
            om = *m;
        }
        utc = true;
        // Any offset makes the value UTC: a time of 10:00+02:00 is stored as 08:00 UTC through the
        // subtraction below.
        offsetMinutes = sign * (*oh * 60 + om);
    }
    if (!r.atEnd()) return std::nullopt;

    const QDate date(year, *month, *day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    qint64 wall = wallFromFields(date, QTime(hour, minute, second), micro);
    wall -= qint64(offsetMinutes) * 60 * 1000000;
    return Timestamp(wall, utc);
}

QString Timestamp::toIso() const {
    if (!m_valid) return {};
    const WallParts p = splitWall(m_wallMicros);
    const int year = p.date.year();
    QString out;
    // 27 is the longest form with a four-digit year: date, time, six fraction digits and Z.
    out.reserve(27);
    if (year >= 0 && year <= 9999)
        out += QString::number(year).rightJustified(4, u'0');
    else
        out += (year < 0 ? u'-' : u'+') + QString::number(qAbs(year)).rightJustified(6, u'0');
    const auto two = [&](int v) {
        out += QChar(u'0' + v / 10);
        out += QChar(u'0' + v % 10);
    };
    out += u'-';
    two(p.date.month());
    out += u'-';
    two(p.date.day());
    out += u'T';
    two(p.timeMs.hour());
    out += u':';
    two(p.timeMs.minute());
    out += u':';
    two(p.timeMs.second());
    out += u'.';
    out += QString::number(p.timeMs.msec()).rightJustified(3, u'0');
    // Microseconds appear only when not zero: ".123" stays three digits, but 45 more microseconds
    // give ".123045".
    if (p.subMs != 0) out += QString::number(p.subMs).rightJustified(3, u'0');
    if (m_utc) out += u'Z';
    return out;
}

QDate Timestamp::date() const {
    return m_valid ? splitWall(m_wallMicros).date : QDate();
}

QTime Timestamp::time() const {
    return m_valid ? splitWall(m_wallMicros).timeMs : QTime();
}

int Timestamp::microsecond() const {
    // floorMod keeps the value in 0..999999 for times before 1970, and it includes the
    // milliseconds.
    return m_valid ? int(floorMod(m_wallMicros, 1000000)) : 0;
}

Timestamp Timestamp::toUtc() const {
    if (!m_valid || m_utc) return *this;
    return Timestamp(toEpochMicros(), true);
}

Timestamp Timestamp::toLocal() const {
    if (!m_valid || !m_utc) return *this;
    return Timestamp(localEpochToWall(m_wallMicros), false);
}

qint64 Timestamp::toEpochMicros() const {
    if (!m_valid) return 0;
    if (m_utc) return m_wallMicros;
    const WallParts p = splitWall(m_wallMicros);
    // The local clock reading becomes an instant through QDateTime's local-time rules, with the
    // sub-millisecond rest added afterwards.
    return QDateTime(p.date, p.timeMs, Qt::LocalTime).toMSecsSinceEpoch() * 1000 + p.subMs;
}

qint64 Timestamp::toEpochMs() const {
    return floorDiv(toEpochMicros(), 1000);
}

QDateTime Timestamp::toQDateTime() const {
    if (!m_valid) return {};
    if (m_utc) return QDateTime::fromMSecsSinceEpoch(toEpochMs(), Qt::UTC);
    const WallParts p = splitWall(m_wallMicros);
    return QDateTime(p.date, p.timeMs, Qt::LocalTime);
}

Timestamp Timestamp::addMicros(qint64 micros) const {
    if (!m_valid) return *this;
    // Adds on the instant, not on the wall reading, then reads local time again. Across a
    // daylight-saving change the local clock can therefore move by a different amount.
    return fromEpochMicros(toEpochMicros() + micros, m_utc);
}

std::weak_ordering Timestamp::operator<=>(const Timestamp& o) const {
    if (m_valid != o.m_valid) return m_valid ? std::weak_ordering::greater : std::weak_ordering::less;
    // Same kind: for UTC values the count is the instant, and two local values are ordered by
    // clock reading without a zone lookup.
    if (m_utc == o.m_utc) return m_wallMicros <=> o.m_wallMicros;
    return toEpochMicros() <=> o.toEpochMicros();
}
