#include "recognizer_slots.h"

#include <chrono>

namespace mavunt::backend::speech {

bool RecognizerSlots::acquire(const std::function<bool()>& abandoned) {
    std::unique_lock lock(m_mutex);
    while (m_free <= 0) {
        if (abandoned && abandoned())
            return false;
        m_freed.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (abandoned && abandoned())
        return false;
    --m_free;
    return true;
}

void RecognizerSlots::release() {
    {
        std::lock_guard lock(m_mutex);
        ++m_free;
    }
    m_freed.notify_one();
}

} // namespace mavunt::backend::speech
