#pragma once

#include <QDateTime>
#include <QString>

#include <compare>
#include <limits>
#include <optional>

namespace mavunt::core {

// A point in time with microsecond precision that remembers whether it is read as UTC or as
// local time. QDateTime keeps only milliseconds, which is not enough for stored instants.
//
// Instants cover 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999Z, the range every text and
// wire form of the program can carry. Arithmetic and the unchecked factories saturate at its
// ends; readers of outside data use the checked factories and refuse what lies beyond.
class Instant {
public:
    static constexpr qint64 kMinMicros = -62135596800LL * 1000000;
    static constexpr qint64 kMaxMicros = 253402300799LL * 1000000 + 999999;

    constexpr Instant() = default;

    static constexpr bool isInRange(qint64 micros) {
        return micros >= kMinMicros && micros <= kMaxMicros;
    }
    // Clamped into the range.
    static constexpr Instant fromMicros(qint64 micros, bool utc = true) {
        return Instant(clamp(micros), utc);
    }
    static constexpr Instant fromMillis(qint64 millis, bool utc = true) {
        return Instant(clamp(saturatingMul(millis, 1000)), utc);
    }
    static constexpr Instant fromSecs(qint64 secs, bool utc = true) {
        return Instant(clamp(saturatingMul(secs, 1000000)), utc);
    }
    // None outside the range.
    static constexpr std::optional<Instant> checkedFromMicros(qint64 micros, bool utc = true) {
        if (!isInRange(micros))
            return std::nullopt;
        return Instant(micros, utc);
    }
    static std::optional<Instant> checkedFromMillis(qint64 millis, bool utc = true);
    // seconds and nanoseconds as on the wire (nanoseconds below one microsecond are dropped).
    static std::optional<Instant> checkedFromSecs(qint64 secs, qint64 nanos, bool utc = true);
    // The epoch in UTC: what an absent wire timestamp reads as.
    static constexpr Instant epoch() { return Instant(0, true); }
    // The current local time from the process clock (see Clock).
    static Instant now();
    static Instant nowUtc();

    // Keeps the zone of the date-time: UTC stays UTC, anything else becomes local. Saturates.
    static Instant fromDateTime(const QDateTime& dateTime);
    // Parses ISO-8601 text ("2024-05-01T10:00:00.123456Z", "...+09:00", or a local time without a
    // zone; a date alone is midnight). A zone makes a UTC instant. Gives none for other text and
    // for moments outside the range.
    static std::optional<Instant> fromIso8601(const QString& text);

    constexpr qint64 micros() const { return m_micros; }
    constexpr qint64 millis() const {
        // floor, so instants before the epoch round towards the past
        return m_micros / 1000 - (m_micros % 1000 < 0 ? 1 : 0);
    }
    constexpr bool isUtc() const { return m_utc; }
    constexpr bool isEpoch() const { return m_micros == 0; }

    constexpr Instant toUtc() const { return Instant(m_micros, true); }
    constexpr Instant toLocal() const { return Instant(m_micros, false); }
    constexpr Instant addMicros(qint64 delta) const {
        qint64 sum = 0;
        if (__builtin_add_overflow(m_micros, delta, &sum))
            sum =
                delta < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        return Instant(clamp(sum), m_utc);
    }
    constexpr Instant addSecs(qint64 secs) const { return addMicros(saturatingMul(secs, 1000000)); }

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

    static constexpr qint64 clamp(qint64 micros) {
        return micros < kMinMicros ? kMinMicros : micros > kMaxMicros ? kMaxMicros : micros;
    }
    static constexpr qint64 saturatingMul(qint64 value, qint64 factor) {
        qint64 product = 0;
        if (__builtin_mul_overflow(value, factor, &product))
            return (value < 0) != (factor < 0) ? std::numeric_limits<qint64>::min()
                                               : std::numeric_limits<qint64>::max();
        return product;
    }

    qint64 m_micros = 0;
    bool m_utc = true;
};

} // namespace mavunt::core
