/*
 * Connects the parts that the root owns through small adapters and callbacks. API calls reach the
 * app state, the cloud sign-in and the file bucket through the adapters, which look up their
 * target at each call and so cope with handles that arrive late or state that is already gone. The
 * helper functions supply dependencies while members are still being built, so they may touch only
 * members declared earlier. The constructor body then connects what needs finished objects, and
 * takes over a caller's cloud app last.
 */
#include "app/app_root.h"

#include "app/profile_wiring.h"
#include "cloud/cloud_auth.h"
#include "cloud/file_storage.h"
#include "core/logger.h"
#include "media/qt_media_playback.h"
#include "ui/announcement/announcement_view.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/link_utils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>

namespace mavunt::app {

namespace {

// The API's view of the signed-in session: the navigation state and the device id. The state
// services go before the API's parts, so a call finishing late finds them gone, not dangling.
class StateSession : public api::SessionInfo {
public:
    // Takes guarded pointers, not a reference to the state, because the API parts that hold this
    // session are destroyed after the state services.
    explicit StateSession(state::StateServices& state)
        : m_navigation(state.navigation.get()), m_notifications(state.notifications.get()) {}

    // Empty once the navigation service is gone, which callers read as nobody signed in.
    QString uid() const override { return m_navigation ? m_navigation->uid.get() : QString(); }
    bool hasUserRecord() const override {
        return m_navigation && m_navigation->me.get().has_value();
    }
    // Empty when the notification service is gone; otherwise the service's current value, which
    // may itself be empty.
    std::optional<QString> deviceId() const override {
        if (!m_notifications)
            return std::nullopt;
        return m_notifications->deviceId.get();
    }

private:
    QPointer<state::NavigationService> m_navigation;
    QPointer<state::NotificationService> m_notifications;
};

// What the calls learn, into the app state.
class StateEvents : public api::CallEvents {
public:
    explicit StateEvents(state::StateServices& state)
        : m_navigation(state.navigation.get()), m_controller(state.apiController.get()) {}

    // The list counts the loads under way, so an id appears once per load. With two calls loading
    // "a" it holds "a" twice; the first to finish removes one entry and "a" still counts as
    // loading. Each start therefore needs exactly one matching end with the same ids.
    void usersLoading(const QStringList& ids, bool loading) override {
        state::ApiController* controller = m_controller;
        if (!controller)
            return;
        // Edited as a copy and set once, so a batch of ids is published as one change.
        QStringList current = controller->loadingUserIds.get();
        for (const QString& id : ids) {
            if (loading)
                current.append(id);
            else
                current.removeOne(id);
        }
        controller->loadingUserIds.set(current);
    }
    // Ids are only added here, and reporting the same id twice leaves one entry.
    void userDeleted(const QString& id) override {
        if (state::NavigationService* navigation = m_navigation) {
            QSet<QString> deleted = navigation->deletedUserIds.get();
            deleted.insert(id);
            navigation->deletedUserIds.set(deleted);
        }
    }
    void friendsFetched(const QList<models::JUser>& friends) override {
        if (state::NavigationService* navigation = m_navigation)
            navigation->friends.set(friends);
    }
    void meFetched(const models::JUser& me) override {
        if (state::NavigationService* navigation = m_navigation)
            navigation->me.set(me);
    }
    void appConfigFetched(const db::JAppConfig& config) override {
        if (state::NavigationService* navigation = m_navigation)
            navigation->appConfig.set(state::appConfigOf(config));
    }

private:
    QPointer<state::NavigationService> m_navigation;
    QPointer<state::ApiController> m_controller;
};

// The cloud sign-in as the API's token source and as the first-run check's sign-out.
class CloudSession : public api::IdTokenSource, public db::CloudSignOut {
public:
    // Keeps the settings, not the sign-in object: this session is made before useCloudApp or the
    // start-up has filled in the handles.
    explicit CloudSession(cloud::FirebaseSettings& cloud) : m_cloud(cloud) {}

    bool hasSignedInUser() const override {
        return m_cloud.auth && m_cloud.auth->currentUser().has_value();
    }
    QCoro::Task<core::Result<QString>> idToken(bool forceRefresh) override {
        // A guarded copy, checked before use; without a sign-in object the caller gets an error,
        // not an empty token.
        QPointer<cloud::CloudAuth> auth = m_cloud.auth;
        if (!auth)
            co_return core::Error::make(core::errc::kUninitialized,
                                        QStringLiteral("the authentication is not set up"));
        co_return co_await auth->getIdToken(forceRefresh);
    }
    QCoro::Task<core::Status> signOut() override {
        QPointer<cloud::CloudAuth> auth = m_cloud.auth;
        // With no sign-in object there is no session to end, so this counts as success, unlike
        // idToken, which fails.
        if (!auth)
            co_return core::Status{};
        co_return co_await auth->signOut();
    }

private:
    cloud::FirebaseSettings& m_cloud;
};

// The cloud layer's sign-in session and cache key go to the program's one secure store, beside
// the database key: in memory they would be gone at the next start, and the user signed out.
class RootCredentials : public db::SecureStorageBackend {
public:
    // The store belongs to the database services, which are declared before the cloud handles and
    // so outlive them.
    explicit RootCredentials(db::SecureStorage& store) : m_store(store) {}

    QCoro::Task<core::Result<std::optional<QString>>> read(QString key) override {
        return m_store.read(std::move(key));
    }
    QCoro::Task<core::Status> write(QString key, QString value) override {
        return m_store.write(std::move(key), std::move(value));
    }
    QCoro::Task<core::Status> remove(QString key) override {
        return m_store.remove(std::move(key));
    }

private:
    db::SecureStorage& m_store;
};

// The uploads bucket of the cloud handles.
class CloudUploads : public api::FileUploads {
public:
    explicit CloudUploads(cloud::FirebaseSettings& cloud) : m_cloud(cloud) {}

    bool isReady() const override { return m_cloud.storageUSRef != nullptr; }
    // The bucket is checked again here, whatever isReady said earlier, since the handle may be set
    // or cleared between the two calls.
    QCoro::Task<core::Status> upload(QString path, QByteArray data, QString contentType) override {
        if (!m_cloud.storageUSRef)
            co_return core::Status::failure(core::errc::kUninitialized,
                                            QStringLiteral("file storage is not set up"));
        const cloud::StorageReference ref = m_cloud.storageUSRef->ref(path);
        cloud::SettableMetadata metadata;
        metadata.contentType = std::move(contentType);
        // The local shared pointer keeps the upload task alive while this coroutine waits for its
        // result.
        std::shared_ptr<cloud::UploadTask> task = ref.putData(std::move(data), std::move(metadata));
        const core::Result<cloud::TaskSnapshot> uploaded = co_await task->result();
        if (!uploaded)
            co_return uploaded.error();
        co_return core::Status{};
    }
    QCoro::Task<core::Result<QString>> downloadUrl(QString path) override {
        if (!m_cloud.storageUSRef)
            co_return core::Error::make(core::errc::kUninitialized,
                                        QStringLiteral("file storage is not set up"));
        const cloud::StorageReference ref = m_cloud.storageUSRef->ref(path);
        co_return co_await ref.getDownloadUrl();
    }
    // An empty folder gives an empty list and no error. Only the result's items are taken.
    QCoro::Task<core::Result<QStringList>> list(QString folder) override {
        if (!m_cloud.storageUSRef)
            co_return core::Error::make(core::errc::kUninitialized,
                                        QStringLiteral("file storage is not set up"));
        const cloud::StorageReference ref = m_cloud.storageUSRef->ref(folder);
        const core::Result<cloud::ListResult> listed = co_await ref.listAll();
        if (!listed)
            co_return listed.error();
        QStringList paths;
        // Full paths, not bare names, so an entry can be passed on to remove or downloadUrl.
        for (const cloud::StorageReference& item : listed->items)
            paths.append(item.fullPath());
        co_return paths;
    }
    QCoro::Task<core::Status> remove(QString path) override {
        if (!m_cloud.storageUSRef)
            co_return core::Status::failure(core::errc::kUninitialized,
                                            QStringLiteral("file storage is not set up"));
        const cloud::StorageReference ref = m_cloud.storageUSRef->ref(path);
        co_return co_await ref.remove();
    }

private:
    cloud::FirebaseSettings& m_cloud;
};

// Null in a program without widgets, such as a console test, and also when no window has the
// focus; dialogs then open without a parent.
QWidget* activeWindow() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::activeWindow()
                                                                     : nullptr;
}

} // namespace

// Runs while m_stt is being initialized, so the API, the settings, the environment and the
// channels must stay declared above it.
recording::STTService::Dependencies AppRoot::speechDependencies() {
    auto dependencies =
        recording::STTService::systemDependencies(m_api.grpcClient, m_db.appSettings, m_env);
    // Replaces the channel maker so that the speech stream shares the root's one.
    dependencies.channels = m_channels;
    return dependencies;
}

// Called from the initializer of m_integrations. The raw navigation pointer in the uid callback
// holds because m_state is declared before the integrations and destroyed after them.
state::HubSpotParts AppRoot::integrationParts() {
    return state::HubSpotParts{
        .crm = m_api.crm,
        .tokens = m_state.hubspotTokens,
        .events = m_state.hubspotEvents,
        .uid = [navigation = m_state.navigation.get()] { return navigation->uid.get(); },
        // Only http and https leave the program.
        // Encoded as it came: decoded, an encoded space ("scope=a%20b") no longer parses.
        .openUrl =
            [](const QUrl& url) {
                return ui::LinkUtils().openLink(url.toString(QUrl::FullyEncoded));
            },
        .timers = core::TimerSource::system(),
    };
}

// Members are initialized in declaration order, whatever this list says. By the time
// recordingDependencies reads the options, the players have been moved out of them, so it must not
// use that field.
AppRoot::AppRoot(AppRootOptions options)
    : m_clock(core::clockOr(options.clock)),
      m_players(options.players ? std::move(options.players) : media::QtMediaPlayback::factory()),
      m_recording(m_db, recordingDependencies(options)),
      m_profiles(std::make_unique<ProfileWiring>(*m_state.navigation, m_localization.lt())) {
    // What GetAppConfig and the over-the-air bundles report as the program's version.
    QCoreApplication::setApplicationVersion(QStringLiteral(MAVUNT_VERSION));

    // Handed over before any cloud app is taken on, so the credentials, channels and clock are in
    // place by then.
    cloud::CloudAppDependencies cloudDependencies;
    cloudDependencies.credentials = std::make_shared<RootCredentials>(m_db.secureStorage);
    cloudDependencies.channels = m_channels;
    cloudDependencies.clock = &m_clock;
    m_cloud.setDependencies(std::move(cloudDependencies));
    // One object fills two roles: the API's token source and the settings' sign-out.
    auto cloudSession = std::make_shared<CloudSession>(m_cloud);
    m_api.ports.tokens = cloudSession;
    m_db.appSettings.setCloudSignOut(cloudSession);
    m_api.ports.session = std::make_shared<StateSession>(m_state);
    m_api.ports.events = std::make_shared<StateEvents>(m_state);
    m_api.ports.uploads = std::make_shared<CloudUploads>(m_cloud);
    // Capturing the root is sound because the cloud handles are declared before the API and
    // outlive it.
    m_api.ports.logEvent = [this](const QString& name, const QVariantMap& parameters) {
        m_cloud.gaLogEvent(name, parameters);
    };

    // The active window is looked up when an alert is shown, not now, when there may be none yet.
    m_state.account.setAlertPresenter([](state::AlertRequest alert) -> QCoro::Task<void> {
        co_await ui::customAlertDialog(std::move(alert.buttonText), activeWindow(),
                                       std::move(alert.body), std::move(alert.title));
    });
    // Announcements need widgets, so without a QApplication no presenter is set.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_state.userStartup.setAnnouncementPresenter(
            [&startup = m_state.userStartup,
             &lt = m_localization.lt()](models::JAnnouncement announcement) -> QCoro::Task<void> {
                co_await ui::AnnouncementView::showAndWait(std::move(announcement), startup, lt,
                                                           activeWindow());
            });
    }
    // Gets the whole root, so it must run in the constructor body, when every member exists.
    installFollowPresenters(*this);
    // Looked at each step: uploads may still report while the root comes down.
    m_media.setUploadProgressSinkLookup([sync = QPointer<sync::MeetingMessageSyncService>(
                                             &m_messageSync)]() -> media::UploadProgressSink* {
        // The file operations outlive the message layer, hence the guarded pointer and the null
        // answer once it is gone.
        return sync ? sync->uploadProgressSink() : nullptr;
    });
    // The speech client is declared before the engine, so this plain pointer stays valid for the
    // engine's whole life.
    m_recording.setSpeechToText(&m_stt);
    // The engine is destroyed before the message layer; from then on no message counts as busy.
    m_messageSync.setBusyMessageCheck(
        [recording = QPointer<recording::MeetingRecordingService>(&m_recording)](
            const QString& messageId) { return recording && recording->isBusyMessage(messageId); });
    // Recordings and audio attachments take one road: upload the converted file, then send.
    m_state.attachments.setAudioUploadRoad(sync::audioFileRoad(&m_messageSync, false));
    // True only for the meeting being recorded: while "m1" records, asking about "m2" gives false.
    m_state.attachments.setRecordingProbe([recording = QPointer<recording::MeetingRecordingService>(
                                               &m_recording)](const QString& meetingId) {
        return recording && recording->isRecording.get() &&
               recording->currentMeetingId.get() == meetingId;
    });
    // Comes last, so that the dependencies and ports are set before the handles appear.
    if (options.cloudApp)
        useCloudApp(std::move(options.cloudApp));
}

// Runs before m_recording exists, but after the state, the cloud handles, the API and the message
// layer that it refers to.
recording::MeetingRecordingService::Dependencies
AppRoot::recordingDependencies(const AppRootOptions& options) {
    auto deps = recording::MeetingRecordingService::systemDependencies(
        [this] { return m_state.navigation->uid.get(); }, m_cloud, m_api.ai);
    // Without a caller's factory the system microphone from systemDependencies stays.
    if (options.audioSources)
        deps.audioSources = options.audioSources;
    // A finished recording is sent even though its row already reads "sent", the state a new
    // row starts with.
    deps.uploadAndSend = sync::audioFileRoad(&m_messageSync, true);
    // A rebuilt recording may have been uploaded and sent before the interruption: the road
    // checks that first.
    deps.uploadRecovered = sync::audioFileRoad(&m_messageSync, false);
    // The member is a reference, so this is the address of the clock itself, not of something
    // inside the root.
    deps.clock = &m_clock;
    return deps;
}

AppRoot::~AppRoot() {
    // The settings outlive the cloud handles that the sign-out object refers to, so the link is
    // cut before any member is destroyed.
    m_db.appSettings.setCloudSignOut(nullptr);
}

// The app must not be null, as it is used at once. It is stored first because the other handles
// are read through the stored pointer. The adapters see the new handles at their next call.
void AppRoot::useCloudApp(std::shared_ptr<cloud::CloudApp> app) {
    m_cloud.app = std::move(app);
    m_cloud.auth = m_cloud.app->auth();
    m_cloud.firestore = m_cloud.app->firestore();
    m_cloud.baseFSRef = m_cloud.firestore;
}

} // namespace mavunt::app
