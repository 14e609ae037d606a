#pragma once

#include "cloud/analytics.h"
#include "cloud/cloud_app.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace mavunt::cloud {

// The handles of the cloud platform through which every document query and every upload of the
// program goes. init() sets them once at start-up; before it they are unset. The composition root
// owns one and hands it (or the handle it needs) to the parts above.
class FirebaseSettings {
public:
    static constexpr const char* kArea = "[Firebase]";

    // init() reads the built-in options' backend address and the database id from `env`
    // ("release.env"), which outlives the settings.
    explicit FirebaseSettings(const core::DotEnv& env) : m_env(env) {}
    FirebaseSettings(const FirebaseSettings&) = delete;
    FirebaseSettings& operator=(const FirebaseSettings&) = delete;

    // Set before init(); both are optional (the built-in options, no secure store).
    void setOptions(CloudAppOptions options) { m_options = std::move(options); }
    void setDependencies(CloudAppDependencies dependencies) {
        m_dependencies = std::move(dependencies);
    }

    // In order: the app; the document store settings (offline persistence on); the auth instance
    // (with its stored session read); "FIRESTORE_DATABASE_ID" from "release.env", logged; the
    // document store of that database (the default one when the value is empty); the storage of
    // the uploads bucket. A failing step goes to the crash-report hook and the steps after it are
    // skipped; what was set stays set.
    QCoro::Task<void> init();

    // Drops every handle (tests).
    void reset();
    // Uses the cloud app's analytics when the app is initialised, else a local one of its own.
    void initGoogleAnalytics();
    // Sends one event through ga; a failure is logged at error level and goes no further.
    void gaLogEvent(const QString& name, const QVariantMap& parameters) const;

    std::shared_ptr<CloudApp> app;
    DocumentStore* firestore = nullptr;
    DocumentStore* baseFSRef = nullptr;
    FileStorage* storageUSRef = nullptr;
    CloudAuth* auth = nullptr;
    // The analytics instance and its screen-view observer; set by initGoogleAnalytics.
    Analytics* ga = nullptr;
    std::shared_ptr<ScreenViewObserver> gaObserver;

private:
    const core::DotEnv& m_env;
    std::unique_ptr<LocalAnalytics> m_fallbackAnalytics;
    std::optional<CloudAppOptions> m_options;
    CloudAppDependencies m_dependencies;
};

} // namespace mavunt::cloud
