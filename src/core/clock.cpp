#include "core/clock.h"

#include <chrono>

namespace mavunt::core {

namespace {
Clock::Source& source() {
    static Clock::Source s;
    return s;
}
} // namespace

qint64 Clock::nowMicros() {
    if (const auto& s = source())
        return s();
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::setSource(Source s) { source() = std::move(s); }
void Clock::reset() { source() = nullptr; }

} // namespace mavunt::core
