#pragma once

#include "core/awaiting.h"
#include "core/result.h"
#include "core/task_scope.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::db {

// Runs asynchronous work items one at a time, first in first out, on the Qt event loop.
//
// An item added while nothing runs starts at once. When an item finishes, the queue pauses
// before starting the next waiting one, so that a burst of writes leaves the event loop room
// for the screens. An item that runs past the time-out stops counting as running (the next one
// may start after the pause) but keeps going; its caller still gets its own result when it ends.
// A failing item never stops the queue.
class WriteQueue {
public:
    using Work = std::function<QCoro::Task<core::Status>()>;

    explicit WriteQueue(std::chrono::milliseconds pause = std::chrono::milliseconds(10),
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(300));
    // Callers still waiting are completed with a failure (not at process exit, once the
    // application object is gone).
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Completes with the work's own result once it has run; work that throws fails.
    QCoro::Task<core::Status> add(Work work);

    std::chrono::milliseconds pause() const { return m_pause; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    qsizetype waitingCount() const { return static_cast<qsizetype>(m_waiting.size()); }
    bool isRunning() const { return m_running.has_value(); }
    bool isIdle() const { return !isRunning() && m_waiting.empty(); }
    // How many items have been started so far.
    quint64 startedCount() const { return m_nextNumber; }

private:
    using Completion = core::Completion<core::Status>;
    struct Item {
        Work work;
        std::shared_ptr<Completion> completion;
    };
    struct Running;

    void startNext();
    void onWorkDone(const std::shared_ptr<Running>& running, core::Status result);
    void onTimeout(const std::shared_ptr<Running>& running);
    void finishItem(quint64 number);
    static QCoro::Task<void> run(WriteQueue* queue, Work work, std::shared_ptr<Running> running,
                                 std::weak_ptr<void> alive);

    std::chrono::milliseconds m_pause;
    std::chrono::milliseconds m_timeout;
    std::deque<Item> m_waiting;
    std::optional<quint64> m_running;
    quint64 m_nextNumber = 0;
    // Owns the timers, so that none fires into a destroyed queue.
    QObject m_context;
    std::shared_ptr<void> m_alive = std::make_shared<int>(0);
    core::TaskScope m_tasks;
};

} // namespace mavunt::db
