#pragma once

#include "core/clock.h"
#include "core/result.h"

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace mavunt::cloud {

// Product analytics with the calls of a hosted service.
class Analytics {
public:
    virtual ~Analytics() = default;

    // Names: 1 to 40 letters, digits and underscores, starting with a letter, not starting with a
    // reserved prefix ("firebase_", "google_", "ga_"). Refused names are an error, not a crash.
    virtual core::Status logEvent(const QString& name, const QVariantMap& parameters = {}) = 0;
    virtual void setUserId(const QString& userId) = 0;
    virtual void setCollectionEnabled(bool enabled) = 0;

    static core::Status validateEventName(const QString& name);
};

// Writes every event as one JSON line to a local file and to the debug log.
class LocalAnalytics : public Analytics {
public:
    // An empty path means "analytics.log" in the app's data folder.
    // Lines are stamped with the clock's time; the clock outlives the sink.
    explicit LocalAnalytics(QString sinkPath = {},
                            const core::Clock& clock = core::Clock::system());

    core::Status logEvent(const QString& name, const QVariantMap& parameters = {}) override;
    void setUserId(const QString& userId) override;
    void setCollectionEnabled(bool enabled) override;

    QString sinkPath() const;

private:
    mutable QMutex m_mutex;
    QString m_sinkPath;
    const core::Clock& m_clock;
    QString m_userId;
    bool m_enabled = true;
};

// Reports screen views, the way a navigator observer does.
class ScreenViewObserver {
public:
    explicit ScreenViewObserver(Analytics* analytics) : m_analytics(analytics) {}
    void didShowScreen(const QString& screenName, const QString& screenClass = {});
    Analytics* analytics() const { return m_analytics; }

private:
    Analytics* m_analytics;
};

} // namespace mavunt::cloud
