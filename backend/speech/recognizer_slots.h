#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace mavunt::backend::speech {

// A bound on the recognisers alive at once. Each holds its model (tens of megabytes) for as long
// as it lives, so the memory of a server with many streams is bounded by this count, not by the
// streams: a stream beyond it waits for a recogniser to go before it loads its own. Thread-safe;
// must outlive every thread that waits in it.
class RecognizerSlots {
public:
    explicit RecognizerSlots(int count) : m_free(count) {}

    // Waits for a free slot; false (and no slot taken) once abandoned gives true, which is asked
    // at least every 100 ms while waiting.
    bool acquire(const std::function<bool()>& abandoned);
    void release();

    // Holds a slot from a successful acquire until it goes.
    class Held {
    public:
        Held() = default;
        explicit Held(RecognizerSlots* gate) : m_gate(gate) {}
        Held(Held&& other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (m_gate)
                m_gate->release();
        }

    private:
        RecognizerSlots* m_gate = nullptr;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_free;
};

} // namespace mavunt::backend::speech
