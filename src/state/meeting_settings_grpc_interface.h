#pragma once

#include "core/result.h"
#include "models/meeting/user_meeting_setting.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace mavunt::cloud {
class FirebaseSettings;
}
namespace mavunt::db {
class RealmUtils;
}

namespace mavunt::state {

class NavigationService;

// The signed-in user's meeting defaults, kept in the cloud document "user/{uid}/setting/meeting"
// (written with merge, so keys this object does not write stay) with a copy in the database. It
// makes no gRPC call despite its name. Neither operation raises.
class MeetingSettingsGrpcInterface {
public:
    static constexpr const char* kArea = "[MeetingSettingsGrpcInterface]";

    // Writes for the navigation's signed-in user, in the cloud handles' document store; the local
    // copy goes through `realmUtils`.
    MeetingSettingsGrpcInterface(NavigationService& navigation, cloud::FirebaseSettings& cloud,
                                 db::RealmUtils& realmUtils);

    // The document path of a user's settings.
    static QString documentPath(const QString& uid);

    // Reads the document: a missing one is created with the default settings in the app's
    // language, one with an empty "viewLanguage" gets that language (merged). The result is
    // stored locally.
    QCoro::Task<core::Result<models::JUserMeetingSetting>> getUserMeetingSettings();
    // Writes the settings with merge and then stores them locally without waiting. Only the
    // signed-in user's own settings are written: a setting of another user id is refused
    // ("permission-denied").
    QCoro::Task<core::Status> saveUserMeetingSettings(models::JUserMeetingSetting setting);

private:
    // The signed-in user's id; an error when nobody is signed in.
    core::Result<QString> signedInUid() const;
    // The language code of the app's current locale as the shell holds it; none before it sets
    // one.
    std::optional<QString> appLocaleLanguage() const;

    NavigationService& m_navigation;
    cloud::FirebaseSettings& m_cloud;
    db::RealmUtils& m_realmUtils;
};

} // namespace mavunt::state
