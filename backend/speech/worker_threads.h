#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>

namespace mavunt::backend::speech {

// Threads that end by themselves, joined on the owner's thread as soon as each has ended, so that
// a server that ran thousands of streams holds no more threads than streams running now. Whoever
// starts work here must make it end when asked: the destructor joins whatever is still running.
class WorkerThreads : public QObject {
public:
    explicit WorkerThreads(QObject* parent = nullptr);
    ~WorkerThreads() override;

    // Runs work on a thread of its own. Once the work has returned and the thread is joined,
    // joined (if any) runs on this object's thread; not when this object goes first.
    void start(std::function<void()> work, std::function<void()> joined = {});
    // Started and not joined yet.
    int running() const { return int(m_threads.size()); }

private:
    struct Shared;
    struct Entry {
        std::thread thread;
        std::function<void()> joined;
    };
    void reap(quint64 id);

    std::shared_ptr<Shared> m_shared;
    std::unordered_map<quint64, Entry> m_threads;
    quint64 m_nextId = 0;
};

} // namespace mavunt::backend::speech
