#pragma once

#include "ui/settings/settings_services.h"

#include <memory>

namespace mavunt::state {
class StorageService;
}
namespace mavunt::ui {
class ThemeController;
}

namespace mavunt::app {

class AppRoot;

// The storage service over the root's documents folder, database, cloud store, meetings list and
// recording engine.
std::shared_ptr<state::StorageService> makeStorageService(AppRoot& root);

// The settings pages' services over the root's parts: the backend's account calls, the theme, the
// developer overrides, the recording engine's recovery and clean-up, the desktop's browser, and the
// community's screens. The program owns one; it outlives the pages it serves.
class SettingsWiring : public ui::SettingsBackend, public ui::CommunityScreens {
public:
    SettingsWiring(AppRoot& root, ui::ThemeController& theme,
                   std::shared_ptr<state::StorageService> storage);
    ~SettingsWiring() override;

    // The settings page's context; the identity is the program's.
    ui::SettingsContext context();

    QCoro::Task<core::Result<models::JConfig>> upsertConfig(models::JConfig config) override;
    QCoro::Task<void> forceUpdateMe() override;
    QCoro::Task<void> getAppConfig() override;
    void signOut() override;

    bool isValidHandle(const QString& handle) const override;
    QCoro::Task<core::Result<bool>> checkHandle(QString handle) override;
    QCoro::Task<core::Result<models::JUser>> updateHandle(QString handle) override;

    QCoro::Task<core::Status> withdraw() override;

    bool prefersDark() const override;
    void setDark(bool dark) override;

    ui::HostAndPort mainEndpoint() const override;
    std::optional<QString> env(const QString& key) const override;
    state::AppPreferences::EndpointOverrides storedOverrides() const override;
    bool storeOverrides(const state::AppPreferences::EndpointOverrides& changes) override;

    bool openUrl(const QUrl& url) override;
    bool isLanguageKorean() const override;
    std::unique_ptr<ui::IdentityProvider> identityProvider() override;

    QCoro::Task<core::Status> recoverIncompleteRecordings() override;
    QCoro::Task<void> cleanupUploadedFilesForMeeting(QString meetingId) override;
    QString meetingTitle(const models::JMeeting& meeting) const override;

    QWidget* blockedList(QWidget* parent) override;
    QWidget* inquiry(QWidget* parent) override;
    QWidget* reportUser(QWidget* parent) override;

private:
    struct Pages;

    AppRoot& m_root;
    ui::ThemeController& m_theme;
    std::shared_ptr<state::StorageService> m_storage;
    std::unique_ptr<Pages> m_pages;
};

} // namespace mavunt::app
