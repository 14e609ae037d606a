/*
 * Passes each key from one coroutine to the next through a state that the lock and its guards own
 * together. lock() takes a free key at once or queues a waiter, and releasing a guard wakes the
 * front waiter or, with none queued, frees the key. A guard that outlives the lock finds the state
 * closed and does nothing.
 */
#include "sync/keyed_lock.h"

#include "media/completion.h"

#include <deque>

namespace mavunt::sync {

using Waiter = media::Completion<bool>;

struct KeyedLockState {
    // A key is held while it is in the map; its queue holds the waiters after the holder.
    QHash<QString, std::deque<std::shared_ptr<Waiter>>> held;
    bool closed = false;
};

KeyedLock::Guard& KeyedLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // Lets go of the key held so far; overwriting it would leave that key held with no guard
        // to release it.
        release();
        m_state = std::move(other.m_state);
        m_key = std::move(other.m_key);
    }
    return *this;
}

void KeyedLock::Guard::release() {
    // Taking the state out first makes a second release, such as the destructor's, do nothing.
    const std::shared_ptr<KeyedLockState> state = std::exchange(m_state, nullptr);
    if (!state || state->closed)
        return;
    const auto it = state->held.find(m_key);
    if (it == state->held.end())
        return;
    if (it->empty()) {
        state->held.erase(it);
        return;
    }
    // The key passes straight to the next waiter, so nobody can slip in between.
    const std::shared_ptr<Waiter> next = it->front();
    it->pop_front();
    next->set(true);
}

KeyedLock::KeyedLock() : m_state(std::make_shared<KeyedLockState>()) {}

KeyedLock::~KeyedLock() {
    m_state->closed = true;
    for (auto& waiters : m_state->held) {
        for (const std::shared_ptr<Waiter>& waiter : waiters)
            waiter->set(false);
    }
    m_state->held.clear();
}

QCoro::Task<KeyedLock::Guard> KeyedLock::lock(QString key) {
    const std::shared_ptr<KeyedLockState> state = m_state;
    const auto it = state->held.find(key);
    if (it == state->held.end()) {
        state->held.insert(key, {});
        co_return Guard(state, std::move(key));
    }
    auto waiter = std::make_shared<Waiter>();
    it->push_back(waiter);
    auto waiting = Waiter::wait(waiter);
    const bool granted = co_await waiting;
    // A waiter already granted the key has left the queue, so the destructor's false cannot reach
    // it; the closed flag does.
    if (!granted || state->closed)
        co_return Guard();
    co_return Guard(state, std::move(key));
}

bool KeyedLock::isLocked(const QString& key) const {
    return m_state->held.contains(key);
}

int KeyedLock::waitingCount(const QString& key) const {
    const auto it = m_state->held.constFind(key);
    return it == m_state->held.constEnd() ? 0 : int(it->size());
}

int KeyedLock::heldCount() const {
    return int(m_state->held.size());
}

} // namespace mavunt::sync
