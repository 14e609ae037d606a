#include "core/thread_hand_off.h"

#include <QMetaObject>

#include <memory>
#include <mutex>

namespace mavunt::core {

namespace {

// One gate for every hand-off in the process: it orders the hand-offs of different senders too,
// whose queued calls meet in the receiving thread's event list inside Qt.
constinit std::mutex g_gate;

struct HandOff {
    std::function<void()> fn;

    HandOff() = default;
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;
    // The last holder may be the receiver dropping work it never ran.
    ~HandOff() { const std::lock_guard lock(g_gate); }
};

} // namespace

void postToThreadOf(QObject* context, std::function<void()> fn) {
    auto handOff = std::make_shared<HandOff>();
    handOff->fn = std::move(fn);
    const std::lock_guard lock(g_gate);
    QMetaObject::invokeMethod(
        context,
        [handOff] {
            std::function<void()> work;
            {
                const std::lock_guard taken(g_gate);
                work = std::move(handOff->fn);
            }
            work();
        },
        Qt::QueuedConnection);
}

} // namespace mavunt::core
