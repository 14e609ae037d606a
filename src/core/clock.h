#pragma once

#include "core/instant.h"

#include <QtGlobal>

#include <functional>

namespace mavunt::core {

// A source of the current time, in microseconds since the Unix epoch. The composition root owns
// the program's (the computer's clock) and hands it to the parts that read time; a test hands in
// one that it moves itself (`FunctionClock`).
class Clock {
public:
    virtual ~Clock() = default;

    virtual qint64 nowMicros() const = 0;
    // The current time as local time and as UTC.
    Instant now() const { return Instant::fromMicros(nowMicros(), false); }
    Instant nowUtc() const { return Instant::fromMicros(nowMicros(), true); }

    // The computer's clock. It holds nothing, so every part may share it.
    static const Clock& system();
};

// The clock given, or the computer's when none is.
inline const Clock& clockOr(const Clock* clock) {
    return clock ? *clock : Clock::system();
}

// A clock that asks a function: a test's time. Without one it reads the computer's clock.
class FunctionClock final : public Clock {
public:
    using Function = std::function<qint64()>;

    FunctionClock() = default;
    explicit FunctionClock(Function now) : m_now(std::move(now)) {}

    void setFunction(Function now) { m_now = std::move(now); }
    qint64 nowMicros() const override { return m_now ? m_now() : Clock::system().nowMicros(); }

    // Gives the clock a function until it goes; the clock then reads the computer's again.
    class Use {
    public:
        Use(FunctionClock& clock, Function now) : m_clock(clock) {
            m_clock.setFunction(std::move(now));
        }
        ~Use() { m_clock.setFunction({}); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        FunctionClock& m_clock;
    };

private:
    Function m_now;
};

} // namespace mavunt::core
