#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <time.h>

namespace mavunt::testing {

// How crowded the machine's processors are while it lives: a thread that is runnable a fifth of
// its time (it spins 5 ms, then sleeps 20 ms) compares the wall time of its spins with the
// processor time it got in them. 1 while a processor is free for it; 3 when every processor is
// shared three ways. A test whose bound holds "on a machine that keeps up" scales that bound by
// it instead of failing on a busy machine.
class ProcessorShare {
public:
    ProcessorShare() : m_thread([this] { run(); }) {}
    ~ProcessorShare() {
        m_stop = true;
        m_thread.join();
    }
    ProcessorShare(const ProcessorShare&) = delete;
    ProcessorShare& operator=(const ProcessorShare&) = delete;

    // Wall time per processor time over the spins so far; at least 1.
    double slowdown() const {
        const std::lock_guard lock(m_mutex);
        if (m_cpu.count() <= 0)
            return 1.0;
        return std::max(1.0, double(m_wall.count()) / double(m_cpu.count()));
    }

private:
    static std::chrono::nanoseconds threadCpu() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    void run() {
        using Clock = std::chrono::steady_clock;
        while (!m_stop) {
            const Clock::time_point wallStart = Clock::now();
            const std::chrono::nanoseconds cpuStart = threadCpu();
            while (Clock::now() - wallStart < std::chrono::milliseconds(5)) {
            }
            const auto wall = Clock::now() - wallStart;
            const auto cpu = threadCpu() - cpuStart;
            {
                const std::lock_guard lock(m_mutex);
                m_wall += std::chrono::duration_cast<std::chrono::nanoseconds>(wall);
                m_cpu += cpu;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::chrono::nanoseconds m_wall{0};
    std::chrono::nanoseconds m_cpu{0};
    std::thread m_thread;
};

} // namespace mavunt::testing
