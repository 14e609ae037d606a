#pragma once

#include "core/result.h"
#include "models/user/user.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::api {
class AuthGrpcInterface;
class UserGrpcInterface;
struct ApiPorts;
} // namespace mavunt::api
namespace mavunt::core {
class TaskScope;
}

namespace mavunt::state {

// The default profile as the set-up screen saves it.
struct ProfileInput {
    QString companyName;
    QString companyPosition;
    QString coverImgUrl;
    QString description;
    QString familyName;
    bool genAiProfile = false;
    EGender gender{}; // the enum's first value: unspecified
    QString givenName;
    QString linkedinId;
    QString profileImgUrl;
    QString publicPhoneNumber;
    QString thumbnailImgUrl;
};

// The pictures an upload stored: their download links and their storage paths; no links when it
// failed.
struct UploadedImages {
    QStringList urls;
    QStringList paths;
    bool ok() const { return !urls.isEmpty(); }
};

// What the profile set-up asks of the server and of file storage: the handle's check and change,
// the pictures' uploads and clean-up, and the default profile's save.
class ProfileService {
public:
    // The pictures go to the file storage of `ports` for its session's user. The clean-up nobody
    // waits for runs in `background`, so it outlives the screen that asked.
    ProfileService(api::AuthGrpcInterface& auth, api::UserGrpcInterface& users,
                   const api::ApiPorts& ports, core::TaskScope& background);

    // The ID rule the backend applies too.
    static bool isValidHandle(const QString& handle);
    // Whether nobody has the handle yet; an error when the server did not answer.
    QCoro::Task<core::Result<bool>> checkHandle(QString handle);
    QCoro::Task<core::Result<models::JUser>> updateHandle(QString handle);

    QCoro::Task<UploadedImages> uploadProfileImages(QByteArray image);
    QCoro::Task<UploadedImages> uploadCoverImage(QByteArray image);
    QCoro::Task<core::Result<models::JProfile>> upsertDefaultProfile(ProfileInput input);

    // Takes uploaded files back in the background (a save that did not happen).
    void removeFilesLater(QStringList paths);
    // After a save, in the background: the earlier profile and cover pictures except the kept
    // ones; an absent list leaves that folder alone.
    void deletePreviousImagesLater(std::optional<QStringList> keepPhotos,
                                   std::optional<QStringList> keepCovers);

private:
    api::AuthGrpcInterface& m_auth;
    api::UserGrpcInterface& m_users;
    const api::ApiPorts& m_ports;
    core::TaskScope& m_background;
};

} // namespace mavunt::state
