#include "worker_threads.h"

#include <QMetaObject>

#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace mavunt::backend::speech {

namespace {

// Work posted from a thread to the owner's goes through Qt's event queue, whose locking
// ThreadSanitizer cannot see in a Qt not built for it: these marks tell it where the posting
// thread hands over to the receiving one.
void handOver([[maybe_unused]] void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(what);
#endif
}

void takeOver([[maybe_unused]] void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(what);
#endif
}

} // namespace

// The ending thread tells the owner through this, never through a pointer it cannot check.
struct WorkerThreads::Shared {
    std::mutex mutex;
    WorkerThreads* owner = nullptr;
};

WorkerThreads::WorkerThreads(QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
    m_shared->owner = this;
}

WorkerThreads::~WorkerThreads() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    for (auto& [id, entry] : m_threads)
        entry.thread.join();
}

void WorkerThreads::start(std::function<void()> work, std::function<void()> joined) {
    const quint64 id = ++m_nextId;
    std::thread thread([shared = m_shared, id, work = std::move(work)] {
        work();
        std::lock_guard lock(shared->mutex);
        if (WorkerThreads* owner = shared->owner) {
            handOver(shared.get());
            QMetaObject::invokeMethod(
                owner,
                [owner, id, mark = static_cast<void*>(shared.get())] {
                    takeOver(mark);
                    owner->reap(id);
                },
                Qt::QueuedConnection);
        }
    });
    m_threads.emplace(id, Entry{std::move(thread), std::move(joined)});
}

void WorkerThreads::reap(quint64 id) {
    auto it = m_threads.find(id);
    if (it == m_threads.end())
        return;
    // The thread has returned from its work: this join waits only for its last instructions.
    it->second.thread.join();
    auto joined = std::move(it->second.joined);
    m_threads.erase(it);
    if (joined)
        joined();
}

} // namespace mavunt::backend::speech
