#include "core/clock.h"

#include <chrono>

namespace mavunt::core {

namespace {

class SystemClock final : public Clock {
public:
    qint64 nowMicros() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};

constinit const SystemClock kSystemClock;

ProcessClock::Source& source() {
    static ProcessClock::Source s;
    return s;
}

} // namespace

const Clock& Clock::system() {
    return kSystemClock;
}

qint64 ProcessClock::nowMicros() {
    if (const auto& s = source())
        return s();
    return Clock::system().nowMicros();
}

void ProcessClock::setSource(Source s) { source() = std::move(s); }
void ProcessClock::reset() { source() = nullptr; }

} // namespace mavunt::core
