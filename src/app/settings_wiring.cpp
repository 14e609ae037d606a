/*
 * Answers the settings pages' requests by passing them on to the root's services: the API, the
 * account and start-up state, the stored preferences, the recording engine and the theme.
 * context() gathers what the pages need, including a pointer to this object, so a context must not
 * be used after the object is gone. The community pages come from factories built once in the
 * constructor. makeStorageService() stands apart and builds a storage service from the same root.
 */
#include "app/settings_wiring.h"

#include "api/api_services.h"
#include "app/app_root.h"
#include "app/profile_wiring.h"
#include "core/dot_env.h"
#include "media/meeting_utils.h"
#include "models/user/user_id_rule.h"
#include "recording/meeting_recording_service.h"
#include "state/meeting_actions.h"
#include "state/meeting_tab_service.h"
#include "state/navigation_service.h"
#include "state/state_services.h"
#include "state/storage_files.h"
#include "ui/theme/theme_controller.h"

#include <QDesktopServices>

namespace mavunt::app {

std::shared_ptr<state::StorageService> makeStorageService(AppRoot& root) {
    state::StorageService::Dependencies deps;
    deps.documentsDir = root.media().documentsDir();
    deps.db = &root.db();
    deps.store = root.cloud().firestore;
    // Both callbacks hold the root by reference and read it at the time of the call, so they give
    // the current list and recording, and the root must outlive the service.
    deps.listedMeetings = [&root] { return root.state().meetingTab->meetings.get(); };
    deps.recordingMeetingId = [&root]() -> QString {
        recording::MeetingRecordingService& engine = root.recording();
        // A paused recording counts like a running one, so its id is still returned. The result is
        // empty when neither holds, or when the engine has no current meeting id.
        if (!engine.isRecording.get() && !engine.isPaused.get())
            return {};
        return engine.currentMeetingId.get().value_or(QString());
    };
    return std::make_shared<state::StorageService>(std::move(deps));
}

// The community's page factories, made once.
struct SettingsWiring::Pages {
    CommunityPages community;
};

SettingsWiring::SettingsWiring(AppRoot& root, ui::ThemeController& theme,
                               std::shared_ptr<state::StorageService> storage)
    : m_root(root), m_theme(theme), m_storage(std::move(storage)),
      m_pages(std::make_unique<Pages>(Pages{communityPagesFor(communityContextFor(root))})) {}

// Defaulted here because Pages is complete only in this file, and the unique_ptr needs the
// complete type to delete it.
SettingsWiring::~SettingsWiring() = default;

ui::SettingsContext SettingsWiring::context() {
    const core::DotEnv& env = m_root.env();
    ui::AppIdentity identity;
    identity.appVersion = QCoreApplication::applicationVersion();
    identity.buildNumber = QStringLiteral(MAVUNT_BUILD_NUMBER);
    // Empty pieces are dropped but the others are not trimmed, so the list is written without
    // blanks: "a.example,,b.example" gives two domains.
    identity.staffEmailDomains = env.value(QStringLiteral("STAFF_EMAIL_DOMAINS"))
                                     .split(QLatin1Char(','), Qt::SkipEmptyParts);
    identity.webHost = env.value(QStringLiteral("WEB_HOST"), QStringLiteral("mavunt.app"));
    return ui::SettingsContext{
        m_root.state().navigation->me, *this, *m_storage, this, std::move(identity),
        &m_root.localization()};
}

// Like most of the forwarding methods below, this returns the service's own task without awaiting
// it, so the result or failure reaches the caller unchanged.
QCoro::Task<core::Result<models::JConfig>> SettingsWiring::upsertConfig(models::JConfig config) {
    return m_root.api().users.upsertConfig(std::move(config));
}

QCoro::Task<void> SettingsWiring::forceUpdateMe() {
    return m_root.state().userStartup.forceUpdateMe();
}

// A coroutine of its own because the API's task carries a value and this one does not: the result
// is awaited here and dropped.
QCoro::Task<void> SettingsWiring::getAppConfig() {
    // The settings screen only refreshes the configuration; the call logs its own failure and
    // the screen keeps what it showed.
    [[maybe_unused]] const auto config = co_await m_root.api().auth.getAppConfig();
}

// Only starts the sign-out and gives the caller nothing to wait for, whereas withdraw() returns a
// task with a status.
void SettingsWiring::signOut() {
    m_root.state().account.startSignOut();
}

// Answers at once by the models' user id rule; checkHandle() is the one that goes to the API.
bool SettingsWiring::isValidHandle(const QString& handle) const {
    return models::isValidUserId(handle);
}

QCoro::Task<core::Result<bool>> SettingsWiring::checkHandle(QString handle) {
    return m_root.api().auth.checkHandle(std::move(handle));
}

QCoro::Task<core::Result<models::JUser>> SettingsWiring::updateHandle(QString handle) {
    return m_root.api().auth.updateHandle(std::move(handle));
}

QCoro::Task<core::Status> SettingsWiring::withdraw() {
    return m_root.state().account.withdraw();
}

// True only when dark is the stored choice; any other preference gives false.
bool SettingsWiring::prefersDark() const {
    return m_theme.preference.get() == ui::AppThemePreference::dark;
}

// Whatever the preference was, it becomes plain dark or light. applyMode() comes second so that it
// runs with the new choice in place.
void SettingsWiring::setDark(bool dark) {
    m_theme.setPref(dark ? ui::AppThemePreference::dark : ui::AppThemePreference::light);
    m_theme.applyMode();
}

ui::HostAndPort SettingsWiring::mainEndpoint() const {
    const api::Endpoint& main = m_root.api().grpcClient.mainEndpoint();
    return ui::HostAndPort{main.host, main.port};
}

// A failed lookup comes back as nullopt, so the caller sees a missing value rather than an error.
std::optional<QString> SettingsWiring::env(const QString& key) const {
    return m_root.env().get(key).valueOr(std::nullopt);
}

state::AppPreferences::EndpointOverrides SettingsWiring::storedOverrides() const {
    return m_root.state().preferences.endpointOverrides();
}

bool SettingsWiring::storeOverrides(const state::AppPreferences::EndpointOverrides& changes) {
    return m_root.state().preferences.putEndpointOverrides(changes);
}

// True means the system took the request, not that the page has loaded.
bool SettingsWiring::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool SettingsWiring::isLanguageKorean() const {
    return state::NavigationService::isLanguageKorean();
}

// Each call makes a new provider, which the caller owns.
std::unique_ptr<ui::IdentityProvider> SettingsWiring::identityProvider() {
    return std::make_unique<ui::DesktopIdentityProvider>();
}

QCoro::Task<core::Status> SettingsWiring::recoverIncompleteRecordings() {
    return m_root.recording().recoverIncompleteRecordings();
}

QCoro::Task<void> SettingsWiring::cleanupUploadedFilesForMeeting(QString meetingId) {
    return m_root.recording().cleanupUploadedFilesForMeeting(std::move(meetingId));
}

QString SettingsWiring::meetingTitle(const models::JMeeting& meeting) const {
    return state::MeetingActions::getMeetingTitle(meeting);
}

QWidget* SettingsWiring::blockedList(QWidget* parent) {
    return m_pages->community.blockedList(parent);
}

QWidget* SettingsWiring::inquiry(QWidget* parent) {
    return m_pages->community.inquiry(parent);
}

QWidget* SettingsWiring::reportUser(QWidget* parent) {
    return m_pages->community.reportUser(parent);
}

} // namespace mavunt::app
