#pragma once

#include "core/clock.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace mavunt::cloud {

// Crash and failure reporting with the calls of a hosted service.
class CrashReports {
public:
    virtual ~CrashReports() = default;

    // A failure with the stack at the point of the call when none is given.
    virtual void recordError(const QString& reason, const QString& stack = {},
                             bool fatal = false) = 0;
    // A breadcrumb that goes with the next reports.
    virtual void log(const QString& message) = 0;
    virtual void setUserIdentifier(const QString& id) = 0;
    virtual void setCustomKey(const QString& key, const QString& value) = 0;
};

// Writes each report as one JSON line to a local file and notes it in the log.
class LocalCrashReports : public CrashReports {
public:
    static constexpr int kMaxBreadcrumbs = 50;

    // An empty path means "crash_reports.log" in the app's data folder.
    // Lines are stamped with the clock's time; the clock outlives the sink.
    explicit LocalCrashReports(QString sinkPath = {},
                               const core::Clock& clock = core::Clock::system());
    ~LocalCrashReports() override;

    void recordError(const QString& reason, const QString& stack = {}, bool fatal = false) override;
    void log(const QString& message) override;
    void setUserIdentifier(const QString& id) override;
    void setCustomKey(const QString& key, const QString& value) override;

    // Every report of the process crash-report hook is recorded here too, until detached.
    void attachToCrashHook();
    void detachFromCrashHook();

    QString sinkPath() const;

    // The current call stack, one frame per line.
    static QString captureStack();

private:
    mutable QMutex m_mutex;
    QString m_sinkPath;
    const core::Clock& m_clock;
    QString m_userId;
    QStringList m_breadcrumbs;
    QVariantMap m_keys;
    int m_forwarder = 0;
};

} // namespace mavunt::cloud
