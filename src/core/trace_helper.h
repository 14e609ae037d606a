#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace mavunt::core {

class Clock;

class TraceHelper {
public:
    // "<prefix>-HHmmss.zzz-NNNN": the clock's local time of day with milliseconds, then its
    // microseconds since the epoch modulo 10000, zero-padded to four digits.
    static QString generateTraceId(const QString& prefix, const Clock& clock);

    // Awaits the step and gives its result unchanged; a failure of the step passes through.
    template <typename T> static QCoro::Task<T> time(QCoro::Task<T> step) {
        co_return co_await std::move(step);
    }
    static QCoro::Task<void> time(QCoro::Task<void> step) { co_await std::move(step); }
};

} // namespace mavunt::core
