#include "core/trace_helper.h"

#include "core/clock.h"
#include "core/instant.h"

namespace mavunt::core {

QString TraceHelper::generateTraceId(const QString& prefix, const Clock& clock) {
    const qint64 micros = clock.nowMicros();
    // Characters 11 to 22 of the local ISO-8601 text ("HH:mm:ss.zzz"), colons removed.
    QString timeOfDay = Instant::fromMicros(micros, false).toIso8601().mid(11, 12);
    timeOfDay.remove(QLatin1Char(':'));
    const qint64 tail = ((micros % 10000) + 10000) % 10000;
    return QStringLiteral("%1-%2-%3").arg(prefix, timeOfDay).arg(tail, 4, 10, QLatin1Char('0'));
}

} // namespace mavunt::core
