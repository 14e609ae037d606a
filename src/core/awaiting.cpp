#include "core/awaiting.h"

#include <QCoreApplication>
#include <QTimer>

namespace mavunt::core {

Owner::Owner(QObject* object)
    : m_object(object), m_scope(qobject_cast<TaskScope*>(object)), m_set(object != nullptr) {}

bool Owner::isGone() const {
    if (!m_set)
        return false;
    return !m_object || (m_scope && m_scope->isCancelled());
}

Owner::Watch::Watch(Watch&& other) noexcept
    : m_destroyed(std::exchange(other.m_destroyed, {})),
      m_cancelled(std::exchange(other.m_cancelled, {})) {}

Owner::Watch& Owner::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        reset();
        m_destroyed = std::exchange(other.m_destroyed, {});
        m_cancelled = std::exchange(other.m_cancelled, {});
    }
    return *this;
}

Owner::Watch::~Watch() {
    reset();
}

void Owner::Watch::reset() {
    QObject::disconnect(m_destroyed);
    QObject::disconnect(m_cancelled);
}

Owner::Watch Owner::onGone(std::function<void()> fn) const {
    Watch watch;
    if (!m_set)
        return watch;
    if (isGone()) {
        fn();
        return watch;
    }
    // Both connections call the same function; the waiter it wakes ignores the second call.
    auto once = std::make_shared<std::function<void()>>(std::move(fn));
    const auto call = [once] {
        if (const auto fn = std::exchange(*once, nullptr))
            fn();
    };
    watch.m_destroyed = QObject::connect(m_object, &QObject::destroyed, call);
    if (m_scope)
        watch.m_cancelled = QObject::connect(m_scope, &TaskScope::cancelled, call);
    return watch;
}

QCoro::Task<void> guarded(Owner owner, QCoro::Task<void> task) {
    // A task that stopped because its own owner went (a page this owner opened, say) has simply
    // ended, as far as a living owner is concerned.
    try {
        co_await task;
    } catch (const OwnerGone&) {
    }
    if (owner.isGone())
        throw OwnerGone{};
}

void resumeLater(std::coroutine_handle<> handle) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<bool> sleepFor(std::chrono::milliseconds delay, Owner owner) {
    auto done = std::make_shared<Completion<bool>>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [done] { done->set(true); });
    timer.start(delay);
    auto waiting = Completion<bool>::wait(done, std::move(owner));
    const std::optional<bool> ranOut = co_await waiting;
    co_return ranOut.has_value();
}

} // namespace mavunt::core
