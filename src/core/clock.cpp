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

} // namespace

const Clock& Clock::system() {
    // Never destroyed: a crash report written while the process ends still reads it.
    static const SystemClock* const kClock = new SystemClock;
    return *kClock;
}

} // namespace mavunt::core
