#pragma once

#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace mavunt::core {

// A point in time with microsecond precision that remembers whether it is read as UTC or as
// local time. QDateTime keeps only milliseconds, which is not enough for stored instants.
class Instant {
public:
    constexpr Instant() = default;

    static constexpr Instant fromMicros(qint64 micros, bool utc = true) { return Instant(micros, utc); }
    static Instant fromMillis(qint64 millis, bool utc = true) { return Instant(millis * 1000, utc); }
    // The epoch in UTC: what an absent wire timestamp reads as.
    static constexpr Instant epoch() { return Instant(0, true); }
    // The current local time from the process clock (see Clock).
    static Instant now();
    static Instant nowUtc();

    // Keeps the zone of the date-time: UTC stays UTC, anything else becomes local.
    static Instant fromDateTime(const QDateTime& dateTime);
    // Parses ISO-8601 text ("2024-05-01T10:00:00.123456Z", "...+09:00", or a local time without a
    // zone; a date alone is midnight). A zone makes a UTC instant. Gives none for other text.
    static std::optional<Instant> fromIso8601(const QString& text);

    constexpr qint64 micros() const { return m_micros; }
    constexpr qint64 millis() const {
        // floor, so instants before the epoch round towards the past
        return m_micros >= 0 ? m_micros / 1000 : -((-m_micros + 999) / 1000);
    }
    constexpr bool isUtc() const { return m_utc; }
    constexpr bool isEpoch() const { return m_micros == 0; }

    constexpr Instant toUtc() const { return Instant(m_micros, true); }
    constexpr Instant toLocal() const { return Instant(m_micros, false); }
    constexpr Instant addMicros(qint64 delta) const { return Instant(m_micros + delta, m_utc); }
    Instant addSecs(qint64 secs) const { return addMicros(secs * 1000000); }

    // Milliseconds only; the zone follows isUtc().
    QDateTime toDateTime() const;
    // "2024-05-01T10:00:00.123Z" in UTC, "2024-05-01T19:00:00.123" in local time; the
    // microseconds are written only when they are not zero.
    QString toIso8601() const;

    // Same moment and same zone reading.
    constexpr bool operator==(const Instant& other) const = default;
    // Ordered by moment only.
    constexpr std::strong_ordering operator<=>(const Instant& other) const {
        return m_micros <=> other.m_micros;
    }
    constexpr bool sameMoment(const Instant& other) const { return m_micros == other.m_micros; }

private:
    constexpr Instant(qint64 micros, bool utc) : m_micros(micros), m_utc(utc) {}

    qint64 m_micros = 0;
    bool m_utc = true;
};

} // namespace mavunt::core
