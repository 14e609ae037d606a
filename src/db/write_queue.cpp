#include "db/write_queue.h"

#include "core/error_code.h"
#include "core/logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace mavunt::db {

struct WriteQueue::Running {
    quint64 number = 0;
    QElapsedTimer started;
    bool done = false;
    bool timedOut = false;
    std::shared_ptr<Completion> completion;
    std::unique_ptr<QTimer> timer;
};

namespace {
core::Error queueError(const QString& message) {
    return core::Error::make(core::errc::kWriteQueue, message);
}
} // namespace

WriteQueue::WriteQueue(std::chrono::milliseconds pause, std::chrono::milliseconds timeout)
    : m_pause(pause), m_timeout(timeout) {}

WriteQueue::~WriteQueue() {
    m_alive.reset();
    // At process exit (the application already gone) waiting callers are not resumed: their
    // code would run among half-destroyed globals. Their items are lost with the process.
    if (!QCoreApplication::instance())
        return;
    auto waiting = std::move(m_waiting);
    for (Item& item : waiting)
        item.completion->set(queueError(QStringLiteral("the write queue was destroyed")));
}

QCoro::Task<core::Status> WriteQueue::add(Work work) {
    auto completion = std::make_shared<Completion>();
    m_waiting.push_back(Item{std::move(work), completion});
    if (!m_running)
        startNext();
    // Named: GCC 12 destroys the shared pointer of an awaiter temporary twice.
    auto waiting = Completion::wait(completion);
    co_return co_await waiting;
}

void WriteQueue::startNext() {
    if (m_waiting.empty())
        return;
    Item item = std::move(m_waiting.front());
    m_waiting.pop_front();

    auto running = std::make_shared<Running>();
    running->number = m_nextNumber++;
    running->completion = std::move(item.completion);
    running->started.start();
    m_running = running->number;

    m_tasks.start(run(this, std::move(item.work), running, m_alive));

    // Work that ended within the call (a database transaction does) never needs the time-out;
    // for the rest it counts from the start of the item.
    if (running->done)
        return;
    running->timer = std::make_unique<QTimer>();
    running->timer->setSingleShot(true);
    running->timer->setTimerType(Qt::PreciseTimer);
    // The timer belongs to the item, which the lambda must not keep alive: weak reference.
    QObject::connect(running->timer.get(), &QTimer::timeout, &m_context,
                     [this, weak = std::weak_ptr<Running>(running)] {
                         if (auto item = weak.lock())
                             onTimeout(item);
                     });
    const auto elapsed = std::chrono::milliseconds(running->started.elapsed());
    running->timer->start(std::max(std::chrono::milliseconds(0), m_timeout - elapsed));
}

QCoro::Task<void> WriteQueue::run(WriteQueue* queue, Work work, std::shared_ptr<Running> running,
                                  std::weak_ptr<void> alive) {
    core::Status result;
    try {
        result = co_await work();
    } catch (const std::exception& e) {
        result = queueError(QStringLiteral("the work threw: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        result = queueError(QStringLiteral("the work threw"));
    }
    if (alive.expired()) {
        running->completion->set(std::move(result));
        co_return;
    }
    queue->onWorkDone(running, std::move(result));
}

void WriteQueue::onWorkDone(const std::shared_ptr<Running>& running, core::Status result) {
    running->done = true;
    running->timer.reset();
    if (!running->timedOut)
        finishItem(running->number);
    // The caller resumes after the item has finished, so a write it hands over next finds the
    // queue idle and starts at once.
    running->completion->set(std::move(result));
}

void WriteQueue::onTimeout(const std::shared_ptr<Running>& running) {
    running->timedOut = true;
    core::logger.warning(QStringLiteral("[WRITE QUEUE] An item is still running after %1 ms; the "
                                        "next one may start")
                             .arg(m_timeout.count()));
    finishItem(running->number);
}

void WriteQueue::finishItem(quint64 number) {
    if (m_running == number)
        m_running.reset();
    // With nothing waiting there is nothing to pause for: an item handed over later finds the
    // queue idle and starts at once anyway.
    if (m_waiting.empty())
        return;
    QTimer::singleShot(m_pause, Qt::PreciseTimer, &m_context, [this] {
        if (!m_running && !m_waiting.empty())
            startNext();
    });
}

} // namespace mavunt::db
