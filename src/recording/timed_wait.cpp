#include "recording/timed_wait.h"

#include <optional>

namespace mavunt::recording {

struct TimedWait::State {
    std::shared_ptr<core::TimerSource> timers;
    std::chrono::milliseconds delay{0};
    core::Owner owner;
    QPointer<core::ObservableBase> changes;
    std::function<bool()> ready;

    std::shared_ptr<core::Completion<bool>> done = std::make_shared<core::Completion<bool>>();
    std::optional<core::Completion<bool>::OwnedAwaiter> waiting;
    std::unique_ptr<core::TimerSource::Handle> timer;
    QMetaObject::Connection signalWatch;

    ~State() { QObject::disconnect(signalWatch); }
};

TimedWait::TimedWait(std::shared_ptr<core::TimerSource> timers, std::chrono::milliseconds delay,
                     QObject* owner, core::ObservableBase* changes, std::function<bool()> ready)
    : m_state(std::make_shared<State>()) {
    m_state->timers = std::move(timers);
    m_state->delay = delay;
    m_state->owner = owner;
    m_state->changes = changes;
    m_state->ready = std::move(ready);
}

bool TimedWait::await_ready() const {
    return m_state->owner.isGone() || (m_state->ready && m_state->ready());
}

void TimedWait::await_suspend(std::coroutine_handle<> handle) {
    std::weak_ptr<State> weak = m_state;
    if (m_state->changes && m_state->ready) {
        m_state->signalWatch =
            QObject::connect(m_state->changes, &core::ObservableBase::changed, [weak] {
                const auto state = weak.lock();
                if (state && !state->done->isSet() && state->ready())
                    state->done->set(true);
            });
    }
    m_state->timer = m_state->timers->after(m_state->delay, [weak] {
        if (const auto state = weak.lock())
            state->done->set(false);
    });
    m_state->waiting.emplace(m_state->done, m_state->owner);
    m_state->waiting->await_suspend(handle);
}

bool TimedWait::await_resume() {
    QObject::disconnect(m_state->signalWatch);
    m_state->timer.reset();
    if (!m_state->waiting)
        return true; // ready at once, or the owner had already gone
    // Nothing: the owner went first.
    return m_state->waiting->await_resume().value_or(true);
}

} // namespace mavunt::recording
