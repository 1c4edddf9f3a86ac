#pragma once
// Timestamp: the date-time value the note store carries.
//
// A QDateTime keeps only milliseconds; note files, versions and the index keep microseconds, and a
// time read from a file must write out byte for byte as it was read. A Timestamp therefore holds the
// wall-clock reading (date and time of day to the microsecond) plus whether that reading is UTC or
// local time. Local readings stay wall-clock values: they are not converted through the time zone
// until asked for an instant, so a time inside a daylight-saving gap or overlap still reads back as
// written.
//
// Text form (toIso / parseIso): "YYYY-MM-DDTHH:MM:SS.mmm", three more digits when the microseconds
// are not zero, and "Z" for UTC. parseIso also accepts the looser forms other writers use (a space
// for "T", missing seconds or fraction, compact digits, a zone offset, which makes the result UTC).
//
// nowLocal / nowUtc read Clock::instance(), so tests control them.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>

#include <compare>
#include <optional>

class Timestamp {
public:
    // An invalid value; every other constructor path gives a valid one.
    Timestamp() = default;

    static Timestamp nowLocal();
    static Timestamp nowUtc();

    // The instant `epochMicros`, read as UTC or as the local wall clock.
    static Timestamp fromEpochMicros(qint64 epochMicros, bool utc);
    // Wall-clock fields as given; `microsecond` is 0–999999 within the second.
    static Timestamp fromFields(QDate date, QTime time, int microsecond, bool utc);
    // Local time unless the QDateTime is UTC or carries an offset (then UTC at the same instant).
    static Timestamp fromQDateTime(const QDateTime& dt);

    static std::optional<Timestamp> parseIso(QStringView text);
    // The same from UTF-8 bytes, such as a time stored in the index.
    static std::optional<Timestamp> parseIsoUtf8(QByteArrayView text);
    QString toIso() const;

    bool isValid() const { return m_valid; }
    bool isUtc() const { return m_utc; }

    QDate date() const;
    QTime time() const;      // to the millisecond
    int microsecond() const; // 0–999999 within the second

    // The same instant in the other representation.
    Timestamp toUtc() const;
    Timestamp toLocal() const;

    qint64 toEpochMicros() const;
    qint64 toEpochMs() const;
    // Millisecond precision; Qt::UTC or Qt::LocalTime.
    QDateTime toQDateTime() const;

    Timestamp addMicros(qint64 micros) const;
    Timestamp addSecs(qint64 secs) const { return addMicros(secs * 1000000); }

    // Same reading and same representation.
    bool operator==(const Timestamp& o) const {
        return m_valid == o.m_valid && m_utc == o.m_utc && m_wallMicros == o.m_wallMicros;
    }
    // Orders by instant; two local readings compare by wall clock (they differ only inside an
    // autumn overlap), a local and a UTC reading through the time zone.
    std::weak_ordering operator<=>(const Timestamp& o) const;

private:
    Timestamp(qint64 wallMicros, bool utc)
        : m_wallMicros(wallMicros)
        , m_utc(utc)
        , m_valid(true) {}

    qint64 m_wallMicros = 0; // microseconds since 1970-01-01T00:00 of the wall clock
    bool m_utc = false;
    bool m_valid = false;
};
