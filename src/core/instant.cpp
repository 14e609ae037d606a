/*
 * Converts instants from and to the clock, wire numbers, QDateTime and ISO-8601 text. The checked
 * factories and the text parser end in checkedFromMicros(), which decides the range, while
 * fromDateTime() saturates through fromMillis(). Text without a zone stands for local time in both
 * directions.
 */
#include "core/instant.h"

#include "core/clock.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace mavunt::core {

Instant Instant::now() {
    return Instant(Clock::system().nowMicros(), false);
}
Instant Instant::nowUtc() {
    return Instant(Clock::system().nowMicros(), true);
}

std::optional<Instant> Instant::checkedFromMillis(qint64 millis, bool utc) {
    qint64 micros = 0;
    // The overflow must be caught before the range check, since a wrapped product could land
    // inside the range.
    if (__builtin_mul_overflow(millis, qint64(1000), &micros))
        return std::nullopt;
    return checkedFromMicros(micros, utc);
}

std::optional<Instant> Instant::checkedFromSecs(qint64 secs, qint64 nanos, bool utc) {
    qint64 micros = 0;
    // 1 s and 500001999 ns give 1500001 µs; the division drops the last 999 ns.
    if (__builtin_mul_overflow(secs, qint64(1000000), &micros) ||
        __builtin_add_overflow(micros, nanos / 1000, &micros))
        return std::nullopt;
    return checkedFromMicros(micros, utc);
}

Instant Instant::fromDateTime(const QDateTime& dateTime) {
    // A date-time with a fixed offset or a named zone also counts as not UTC; its moment is kept
    // and only the reading becomes local.
    const bool utc = dateTime.timeSpec() == Qt::UTC;
    return fromMillis(dateTime.toMSecsSinceEpoch(), utc);
}

std::optional<Instant> Instant::fromIso8601(const QString& text) {
    // Groups 1 to 3 are the date, 4 to 7 the optional time, 8 the optional zone. Month and day
    // ranges are left to QDate.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?)"
        R"(\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;

    const int year = m.captured(1).toInt();
    // Beyond these years the moment may leave the range (offsets and local zones shift it by
    // hours); the exact bounds are checked once the moment is known.
    if (year < 1 || year > 9999)
        return std::nullopt;
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    qint64 fractionMicros = 0;
    // Pads to six digits, then cuts: "5" becomes 500000 µs and "123456789" becomes 123456. Five
    // zeros suffice because the group has at least one digit.
    if (const QString frac = m.captured(7); !frac.isEmpty())
        fractionMicros = (frac + QStringLiteral("00000")).left(6).toLongLong();

    const QString zone = m.captured(8);
    const QTime time(hour, minute, second);
    if (zone.isEmpty()) {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        // QTime was built from whole seconds, so the fraction is added here at full precision.
        return checkedFromMicros(local.toMSecsSinceEpoch() * 1000 + fractionMicros, false);
    }

    qint64 offsetSecs = 0;
    if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        // "+09:00", "+0900" and "+09" all come out as 32400 seconds.
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hh = digits.left(2).toInt();
        const int mm = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        offsetSecs = (hh * 3600 + mm * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    const QDateTime utc(date, time, Qt::UTC);
    // The offset is subtracted to reach UTC: 10:00+09:00 is 01:00Z. This can push a moment in year
    // 1 or 9999 out of range, which then gives none.
    return checkedFromMicros(
        (utc.toMSecsSinceEpoch() / 1000 - offsetSecs) * 1000000 + fractionMicros, true);
}

QDateTime Instant::toDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millis(), m_utc ? Qt::UTC : Qt::LocalTime);
}

QString Instant::toIso8601() const {
    const QDateTime dt = toDateTime();
    // Keeps the remainder in 0 to 999 before the epoch too, matching the floor in millis(): -1 µs
    // is written as ".999" followed by "999".
    const qint64 subMillisMicros = (m_micros % 1000 + 1000) % 1000;
    QString out = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The zero padding keeps the digits in place after the milliseconds: 123 ms and 45 µs give
    // ".123045".
    if (subMillisMicros != 0)
        out += QStringLiteral("%1").arg(subMillisMicros, 3, 10, QLatin1Char('0'));
    if (m_utc)
        out += QLatin1Char('Z');
    return out;
}

} // namespace mavunt::core
