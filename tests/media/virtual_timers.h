#pragma once

#include "core/timer_source.h"

#include <functional>
#include <memory>
#include <vector>

namespace mavunt::testing {

// Time that moves only when the test says so: a watchdog of minutes runs in milliseconds.
class VirtualTimers : public core::TimerSource {
public:
    explicit VirtualTimers(qint64 startMs = 1'000'000) : m_now(startMs) {}

    qint64 nowMs() const override { return m_now; }

    std::unique_ptr<Handle> every(std::chrono::milliseconds interval,
                                  std::function<void()> fn) override {
        return add(interval.count(), true, std::move(fn));
    }
    std::unique_ptr<Handle> after(std::chrono::milliseconds delay,
                                  std::function<void()> fn) override {
        return add(delay.count(), false, std::move(fn));
    }

    // Moves time forward by ms; every timer due on the way fires at its own time, in order.
    void advance(qint64 ms) {
        const qint64 target = m_now + ms;
        for (;;) {
            std::shared_ptr<Timer> next;
            for (const auto& timer : m_timers) {
                if (timer->alive && timer->due <= target &&
                    (!next || timer->due < next->due ||
                     (timer->due == next->due && timer->order < next->order)))
                    next = timer;
            }
            if (!next)
                break;
            m_now = next->due;
            if (next->repeat)
                next->due += next->interval;
            else
                next->alive = false;
            auto fn = next->fn;
            fn();
        }
        m_now = target;
        std::erase_if(m_timers, [](const auto& timer) { return !timer->alive; });
    }

    int activeCount() const {
        int count = 0;
        for (const auto& timer : m_timers)
            count += timer->alive ? 1 : 0;
        return count;
    }

private:
    struct Timer {
        qint64 due = 0;
        qint64 interval = 0;
        bool repeat = false;
        bool alive = true;
        quint64 order = 0;
        std::function<void()> fn;
    };

    class TimerHandle : public Handle {
    public:
        explicit TimerHandle(std::shared_ptr<Timer> timer) : m_timer(std::move(timer)) {}
        // A stopped timer lets its callback go, as a real one does: a callback that holds the
        // timer source (or what holds it) must not keep it alive from the list.
        ~TimerHandle() override {
            m_timer->alive = false;
            m_timer->fn = nullptr;
        }

    private:
        std::shared_ptr<Timer> m_timer;
    };

    std::unique_ptr<Handle> add(qint64 ms, bool repeat, std::function<void()> fn) {
        auto timer = std::make_shared<Timer>();
        timer->due = m_now + ms;
        timer->interval = ms;
        timer->repeat = repeat;
        timer->order = m_nextOrder++;
        timer->fn = std::move(fn);
        m_timers.push_back(timer);
        return std::make_unique<TimerHandle>(timer);
    }

    qint64 m_now;
    quint64 m_nextOrder = 0;
    std::vector<std::shared_ptr<Timer>> m_timers;
};

} // namespace mavunt::testing
