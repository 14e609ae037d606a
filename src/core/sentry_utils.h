#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mavunt::core {

// One reported failure.
struct CrashReport {
    qint64 timeMicros = 0;
    QString area;       // the log tag of the failing step, e.g. "[UPLOAD GUARD]"
    QString message;    // what failed
    QString exception;  // the error text, when there is one
};

// The crash-report hook that every catch calls after a failure. It returns at once; callers never
// wait on it or depend on it. Each report is appended to the local crash log beside the app's
// data and logged at error level, so failures are kept even when nothing else receives them.
class SentryUtils {
public:
    using Forwarder = std::function<void(const CrashReport&)>;

    void report(const QString& area, const QString& message, const QString& exception = {}) noexcept;

    // Another receiver of every report (the cloud crash reports, tests).
    int addForwarder(Forwarder forwarder);
    void removeForwarder(int id);

    // The crash log file; by default "crash.log" in AppPaths::dataDir().
    QString crashLogPath() const;
    void setCrashLogPath(const QString& path);

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, Forwarder>> m_forwarders;
    int m_nextId = 1;
    QString m_crashLogPath;
};

extern SentryUtils sentryUtils;

// Opaque handle of the crash-report service; it has no operations.
class SentryServiceImpl {};
std::unique_ptr<SentryServiceImpl> createSentryService();

} // namespace mavunt::core
