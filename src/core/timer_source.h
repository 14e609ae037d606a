#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace mavunt::core {

// Time and timers of work that waits (the upload's stall watchdog and limits, the screens' pauses
// and toasts). Tests substitute a source whose time they move themselves, so minutes of waiting
// pass in milliseconds.
class TimerSource {
public:
    // A running timer; destroying it stops the timer, also from inside its own callback.
    class Handle {
    public:
        virtual ~Handle() = default;
    };

    virtual ~TimerSource() = default;

    // Milliseconds on a clock that never goes back (wall-clock changes do not move it).
    virtual qint64 nowMs() const = 0;
    // Calls fn every interval until the handle goes.
    virtual std::unique_ptr<Handle> every(std::chrono::milliseconds interval,
                                          std::function<void()> fn) = 0;
    // Calls fn once after delay, unless the handle goes first.
    virtual std::unique_ptr<Handle> after(std::chrono::milliseconds delay,
                                          std::function<void()> fn) = 0;

    // The steady clock and Qt timers on the event loop of the calling thread; it lives as long as
    // the program.
    static std::shared_ptr<TimerSource> system();
};

} // namespace mavunt::core
