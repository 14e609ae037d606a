#pragma once

#include "core/awaiting.h"
#include "core/observable.h"
#include "core/timer_source.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace mavunt::recording {

// Awaits a delay on a TimerSource, or less: until `signal` (when given) is emitted while `ready`
// holds, or until `owner` is destroyed (or, a TaskScope, cancelled). Gives true when it ended on
// the condition or on the owner going, false when the delay ran out. The waiter resumes on a
// later turn of the event loop, never inside the timer or signal that ended the wait, and always
// resumes: a coroutine whose owner went re-checks it and ends.
//
// Await it by name (GCC 12 destroys members of an awaiter temporary twice).
class TimedWait {
public:
    TimedWait(std::shared_ptr<core::TimerSource> timers, std::chrono::milliseconds delay,
              QObject* owner, core::ObservableBase* changes = nullptr,
              std::function<bool()> ready = {});

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace mavunt::recording
