/*
 * Puts Qt timers behind handles whose lifetime is the timer's lifetime, and reads elapsed time
 * from the steady clock. Repeating and one-shot timers share one handle class and differ only in
 * its repeat flag. Callbacks come from the event loop of the thread that created the handle, so
 * that thread must run one.
 */
#include "core/timer_source.h"

#include <QTimer>

namespace mavunt::core {

namespace {

class QtTimerHandle : public TimerSource::Handle {
public:
    QtTimerHandle(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn)
        : m_timer(new QTimer) {
        m_timer->setTimerType(Qt::CoarseTimer);
        m_timer->setSingleShot(!repeat);
        m_timer->setInterval(interval);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(fn));
        m_timer->start();
    }

    // The handle may go inside the timer's own timeout; the timer object goes a turn later.
    ~QtTimerHandle() override {
        m_timer->stop();
        // With the connection cut, fn cannot be called between here and the deferred deletion.
        m_timer->disconnect();
        m_timer->deleteLater();
    }

private:
    QTimer* m_timer;
};

class SystemTimerSource : public TimerSource {
public:
    qint64 nowMs() const override {
        using namespace std::chrono;
        // The clock's zero point is unspecified, so only differences between two readings mean
        // anything.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    std::unique_ptr<Handle> every(std::chrono::milliseconds interval,
                                  std::function<void()> fn) override {
        return std::make_unique<QtTimerHandle>(interval, true, std::move(fn));
    }

    std::unique_ptr<Handle> after(std::chrono::milliseconds delay,
                                  std::function<void()> fn) override {
        return std::make_unique<QtTimerHandle>(delay, false, std::move(fn));
    }
};

} // namespace

std::shared_ptr<TimerSource> TimerSource::system() {
    static const auto source = std::make_shared<SystemTimerSource>();
    return source;
}

} // namespace mavunt::core
