#pragma once

#include <QtGlobal>

#include <functional>

namespace mavunt::core {

// The process clock, in microseconds since the Unix epoch. Tests replace it to make time-based
// behaviour (trace ids, freshness checks) deterministic.
class Clock {
public:
    using Source = std::function<qint64()>;

    static qint64 nowMicros();
    // Replaces the clock until the returned guard is destroyed.
    static void setSource(Source source);
    static void reset();

    // Restores the real clock on destruction.
    class Override {
    public:
        explicit Override(Source source) { Clock::setSource(std::move(source)); }
        ~Override() { Clock::reset(); }
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;
    };
};

} // namespace mavunt::core
