/*
 * Brings up the cloud services in a fixed order and publishes them through members that the rest
 * of the app reads. init() is a coroutine: members fill in one by one across its waits, and a
 * reported failure ends it early with the later ones not set. Analytics is set up apart from it
 * and falls back to a local instance when there is no app.
 */
#include "cloud/firebase_settings.h"

#include "core/logger.h"
#include "core/sentry_utils.h"

namespace mavunt::cloud {

namespace {

void reportFailure(const QString& step, const QString& error) {
    core::sentryUtils.report(QString::fromLatin1(FirebaseSettings::kArea),
                             QStringLiteral("init failed at %1").arg(step), error);
}

} // namespace

QCoro::Task<void> FirebaseSettings::init() {
    // 1. The app.
    app = CloudApp::initialize(m_options.value_or(CloudAppOptions::builtIn(m_env)), m_dependencies);
    // This copy keeps the app alive across the waits below, even if reset() clears the member
    // meanwhile.
    std::shared_ptr<CloudApp> current = app;

    // 2. The default document store's settings: offline persistence on.
    auto enabling = current->enablePersistence();
    const auto status = co_await enabling;
    if (!status) {
        reportFailure(QStringLiteral("persistence"), status.error().toString());
        co_return;
    }
    core::logger.debug(
        QStringLiteral("[Firebase] document store settings: offline persistence on"));

    // 3. The auth instance, once a stored session has been read.
    auth = co_await current->authRestored();

    // 4. The named database, if any.
    const auto databaseId = m_env.get(QStringLiteral("FIRESTORE_DATABASE_ID"));
    // Only a failed read ends init() here; a variable that is merely unset becomes an empty id
    // below.
    if (!databaseId) {
        reportFailure(QStringLiteral("FIRESTORE_DATABASE_ID"), databaseId.error().toString());
        co_return;
    }
    const QString id = databaseId->value_or(QString());
    core::logger.info(QStringLiteral("FIRESTORE_DATABASE_ID: ") + id);

    // 5. The document store every query uses.
    firestore = current->firestore(id);
    // Both members name the same store, and reset() clears them together.
    baseFSRef = firestore;

    // 6. The storage of the uploads bucket.
    storageUSRef = current->storage(QStringLiteral("gs://") + current->options().storageBucket);
}

void FirebaseSettings::reset() {
    firestore = nullptr;
    baseFSRef = nullptr;
    storageUSRef = nullptr;
    auth = nullptr;
    // Comparing needs the app, so this comes before app.reset(). Analytics from the fallback does
    // not belong to the app and stays in use.
    if (ga && app && ga == app->analytics()) {
        ga = nullptr;
        gaObserver.reset();
    }
    app.reset();
}

void FirebaseSettings::initGoogleAnalytics() {
    if (app) {
        ga = app->analytics();
    } else {
        // Made once and then reused, so repeated calls without an app share one instance.
        if (!m_fallbackAnalytics)
            m_fallbackAnalytics = std::make_unique<LocalAnalytics>();
        ga = m_fallbackAnalytics.get();
    }
    // The observer is given ga when it is built, so it is made anew whenever ga is chosen again.
    gaObserver = std::make_shared<ScreenViewObserver>(ga);
}

// A lost event reaches the log only; the caller is not told.
void FirebaseSettings::gaLogEvent(const QString& name, const QVariantMap& parameters) const {
    if (!ga) {
        core::logger.error(
            QStringLiteral("[Analytics] event '%1' dropped: analytics is not initialised")
                .arg(name));
        return;
    }
    if (auto status = ga->logEvent(name, parameters); !status)
        core::logger.error(QStringLiteral("[Analytics] event '%1' not logged").arg(name),
                           status.error().toString());
}

} // namespace mavunt::cloud
