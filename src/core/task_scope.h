#pragma once

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <utility>

namespace mavunt::core {

// The owner of coroutines that outlive the call that started them. Calls made with the scope as
// their owner are cancelled when it is destroyed: they complete with a cancelled error and resume
// their awaiters, which see their owner gone and end, so no frame is left behind. The destructor
// only signals; it never waits.
class TaskScope : public QObject {
    Q_OBJECT
public:
    explicit TaskScope(QObject* parent = nullptr);
    ~TaskScope() override;

    // Keeps a started task until it ends. Its result, if any, is not wanted.
    template <typename T> void start(QCoro::Task<T> task) {
        ++m_started;
        ++*m_running;
        watch(std::move(task), m_running);
    }

    // Tasks started here that have not ended yet.
    int runningCount() const { return *m_running; }
    bool isIdle() const { return *m_running == 0; }
    // Tasks started here so far.
    quint64 startedCount() const { return m_started; }

private:
    // The counter outlives the scope, so a task that ends after it still has somewhere to count.
    template <typename T>
    static QCoro::Task<void> watch(QCoro::Task<T> task, std::shared_ptr<int> running) {
        co_await task;
        --*running;
    }

    std::shared_ptr<int> m_running = std::make_shared<int>(0);
    quint64 m_started = 0;
};

} // namespace mavunt::core
