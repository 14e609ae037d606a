#pragma once

#include "api/wrapper_context.h"
#include "core/result.h"
#include "models/user/user.h"

#include "user.pb.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::api {

// What searchUsers found, in the order of the server's answer.
struct TSearchUsersRes {
    QList<models::JUser> users;
    // Set when the search failed: no users then means "not known", not "none found".
    std::optional<core::Error> error;
    bool ok() const { return !error.has_value(); }
};

struct FindOrFetchJUsersResult {
    QList<models::JUser> users;
};

// The values a user may give the default profile; gender and the flag have their own types.
struct DefaultProfileInput {
    QString companyName;
    QString companyPosition;
    QString coverImgUrl;
    QString description;
    QString familyName;
    bool genAiProfile = false;
    EGender gender = EG_UNSPECIFIED;
    QString givenName;
    QString linkedinId;
    QString profileImgUrl;
    QString publicPhoneNumber;
    QString thumbnailImgUrl;
};

// The user calls of the main service: looking users up (with the stored rows as a three-minute
// cache), friends, follows and blocks, and the signed-in user's account calls. What the app state
// follows (friends, users being loaded or gone) goes to the root's CallEvents. Every operation
// logs its failures; those that can fail give the failure as a value ("failed-precondition" when
// the server said no), the searches their empty result.
class UserGrpcInterface {
public:
    static constexpr const char* kArea = "[UserGrpcInterface]";

    explicit UserGrpcInterface(const WrapperContext& context) : m_context(context) {}
    // A stored user fetched at most this long ago is used without asking the server.
    static constexpr qint64 kFreshForMs = 3 * 60 * 1000;

    // ---- Look-ups, friends, follows and blocks ----

    // Stores every user of the answer with the time of the fetch and deletes the stored users
    // that the server left out (see the .cpp for when an omission counts).
    QCoro::Task<TSearchUsersRes> searchUsers(QStringList userIds = {},
                                             QStringList phoneNumberHashes = {});
    // Stored users fetched within kFreshForMs are taken as they are; the others are fetched.
    // When the server gives nothing new the stored (possibly stale) copies are the result.
    // With ids given the hashes are ignored.
    QCoro::Task<FindOrFetchJUsersResult> findOrFetchJUsers(QStringList uuids = {},
                                                           QStringList phoneNumberHashes = {});
    QCoro::Task<core::Result<models::JUser>> getUserWithHandle(QString handle);
    // Without a user id (or with the signed-in user's) the list also becomes the app's friends.
    QCoro::Task<core::Result<QList<models::JUser>>>
    getFriends(std::optional<QString> userId = std::nullopt);
    QCoro::Task<core::Result<QList<models::JProfile>>> getBlockedProfiles();
    QCoro::Task<core::Status> blockProfiles(QStringList profileIds);
    QCoro::Task<core::Status> unBlockProfiles(QStringList profileIds);
    QCoro::Task<core::Status> followUser(QString userId, QString message);
    QCoro::Task<core::Status> unfollowUser(QString userId);
    QCoro::Task<core::Result<bool>> isBlockedProfile(QString profileId);

    // ---- Start-up and account ----

    // The desktop registers no device with the server.
    QCoro::Task<void> registerDevice();
    // Starts clearing the user's data in the database and the app settings; returns at once.
    void resetAllLocalUserData();
    // Asks the server to end the account; the sign-out that follows is the app state's.
    QCoro::Task<core::Status> withdraw();
    // Fails when the server could not be asked: a failure never reads as "not banned".
    QCoro::Task<core::Result<IsBannedResponse>> isBanned();
    QCoro::Task<core::Result<models::JConfig>> upsertConfig(models::JConfig config);
    QCoro::Task<core::Result<models::JProfile>> upsertDefaultProfile(DefaultProfileInput input);

    // A profile is complete once it has a handle and a name.
    static bool isProfileComplete(const models::JProfile& profile);

private:
    WrapperContext m_context;
};

// The composition root's instance.
} // namespace mavunt::api
