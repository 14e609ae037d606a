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
    deps.listedMeetings = [&root] { return root.state().meetingTab->meetings.get(); };
    deps.recordingMeetingId = [&root]() -> QString {
        recording::MeetingRecordingService& engine = root.recording();
        if (!engine.isRecording.get() && !engine.isPaused.get())
            return {};
        return engine.currentMeetingId.get().value_or(QString());
    };
    return std::make_shared<state::StorageService>(std::move(deps));
}

ui::SettingsServices settingsServicesFor(AppRoot& root, ui::ThemeController* theme,
                                         std::shared_ptr<state::StorageService> storage) {
    ui::SettingsServices s;
    api::ApiServices& api = root.api();
    state::StateServices& st = root.state();
    s.me = &st.navigation->me;
    s.theme = theme;
    s.applyTheme = [theme] {
        if (theme)
            theme->applyMode();
    };
    s.preferences = &root.state().preferences;
    s.upsertConfig = [&api](models::JConfig config) { return api.users.upsertConfig(config); };
    s.forceUpdateMe = [&st] { return st.userStartup.forceUpdateMe(); };
    s.getAppConfig = [&api]() -> QCoro::Task<void> { co_await api.auth.getAppConfig(); };
    s.isValidHandle = [](const QString& handle) { return models::isValidUserId(handle); };
    s.checkHandle = [&api](QString handle) { return api.auth.checkHandle(std::move(handle)); };
    s.updateHandle = [&api](QString handle) { return api.auth.updateHandle(std::move(handle)); };
    s.signOut = [&st] { st.account.startSignOut(); };
    s.withdraw = [&st] { return st.account.withdraw(); };
    s.mainEndpoint = [&api] {
        const api::Endpoint& main = api.grpcClient.mainEndpoint();
        return ui::HostAndPort{main.host, main.port};
    };
    const core::DotEnv& env = root.env();
    s.env = [&env](const QString& key) -> std::optional<QString> {
        return env.get(key).valueOr(std::nullopt);
    };
    s.appVersion = QCoreApplication::applicationVersion();
    s.buildNumber = QStringLiteral(MAVUNT_BUILD_NUMBER);
    s.staffEmailDomains = env.value(QStringLiteral("STAFF_EMAIL_DOMAINS"))
                              .split(QLatin1Char(','), Qt::SkipEmptyParts);
    s.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    s.isLanguageKorean = [] { return state::NavigationService::isLanguageKorean(); };
    s.webHost = env.value(QStringLiteral("WEB_HOST"), QStringLiteral("mavunt.app"));
    s.storage = std::move(storage);
    s.recoverIncompleteRecordings = [&root] {
        return root.recording().recoverIncompleteRecordings();
    };
    s.cleanupUploadedFilesForMeeting = [&root](QString meetingId) {
        return root.recording().cleanupUploadedFilesForMeeting(std::move(meetingId));
    };
    s.meetingTitle = [](const models::JMeeting& meeting) {
        return state::MeetingActions::getMeetingTitle(meeting);
    };
    s.identityProvider = [] { return std::make_unique<ui::DesktopIdentityProvider>(); };
    s.localization = &root.localization();
    CommunityPages community = communityPagesFor(profileContextFor(root, nullptr));
    s.blockedList = std::move(community.blockedList);
    s.inquiry = std::move(community.inquiry);
    s.reportUser = std::move(community.reportUser);
    return s;
}

} // namespace mavunt::app
