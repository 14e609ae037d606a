#include "worker_threads.h"

#include "core/thread_hand_off.h"

#include <mutex>

namespace mavunt::backend::speech {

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
        if (WorkerThreads* owner = shared->owner)
            core::postToThreadOf(owner, [owner, id] { owner->reap(id); });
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
