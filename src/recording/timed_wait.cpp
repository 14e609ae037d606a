#include "recording/timed_wait.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace mavunt::recording {

struct TimedWait::State {
    std::shared_ptr<media::TimerSource> timers;
    std::chrono::milliseconds delay{0};
    QPointer<QObject> owner;
    bool hasOwner = false;
    QPointer<core::ObservableBase> changes;
    std::function<bool()> ready;

    std::coroutine_handle<> waiter;
    bool finished = false;
    bool result = false;
    std::unique_ptr<media::TimerSource::Handle> timer;
    QMetaObject::Connection ownerWatch;
    QMetaObject::Connection signalWatch;

    void finish(bool value) {
        if (finished)
            return;
        finished = true;
        result = value;
        QObject::disconnect(ownerWatch);
        QObject::disconnect(signalWatch);
        if (const auto handle = std::exchange(waiter, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
        // Last: this may be the running timer's own callback, which the handle then stops.
        timer.reset();
    }
};

TimedWait::TimedWait(std::shared_ptr<media::TimerSource> timers, std::chrono::milliseconds delay,
                     QObject* owner, core::ObservableBase* changes, std::function<bool()> ready)
    : m_state(std::make_shared<State>()) {
    m_state->timers = std::move(timers);
    m_state->delay = delay;
    m_state->owner = owner;
    m_state->hasOwner = owner != nullptr;
    m_state->changes = changes;
    m_state->ready = std::move(ready);
}

bool TimedWait::await_ready() const noexcept {
    if (m_state->hasOwner && !m_state->owner)
        return true;
    return m_state->ready && m_state->ready();
}

void TimedWait::await_suspend(std::coroutine_handle<> handle) {
    m_state->waiter = handle;
    std::weak_ptr<State> weak = m_state;
    if (m_state->hasOwner) {
        m_state->ownerWatch = QObject::connect(m_state->owner, &QObject::destroyed, [weak] {
            if (const auto state = weak.lock())
                state->finish(true);
        });
    }
    if (m_state->changes && m_state->ready) {
        m_state->signalWatch =
            QObject::connect(m_state->changes, &core::ObservableBase::changed, [weak] {
                const auto state = weak.lock();
                if (state && state->ready())
                    state->finish(true);
            });
    }
    m_state->timer = m_state->timers->after(m_state->delay, [weak] {
        if (const auto state = weak.lock())
            state->finish(false);
    });
}

bool TimedWait::await_resume() const noexcept {
    if (!m_state->finished)
        return true; // ready at once
    return m_state->result;
}

} // namespace mavunt::recording
