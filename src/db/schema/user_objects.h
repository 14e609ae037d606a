/*
 * Holds the in-memory form of profiles, users, contacts and devices as plain value structs:
 * copying one copies its nested objects too, and equality compares member by member. RProfile and
 * RConfig come before RUser because std::optional needs their complete types.
 */
#pragma once

#include "core/instant.h"
#include "db/engine/descriptor.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::db {

// Public profile: a user's default profile, meeting members, blocked profiles.
struct RProfile {
    QString id;
    QString name;
    // Plain text, so no check stops a string that is not one of the enum's names.
    QString gender; // an EGender value name
    core::Instant createdAt;
    QString handle;
    QString description;
    QString profileImgUrl;
    QString thumbnailImgUrl;
    QString coverImgUrl;
    QString companyName;
    QString companyPosition;
    QString linkedinId;
    QString publicPhoneNumber;
    QString givenName;
    QString familyName;
    QString email;
    bool blocked = false; // local flag

    RProfile() = default;
    RProfile(QString id, QString name, QString gender, core::Instant createdAt);

    // Compares blocked too: two profiles with the same server data differ when only one is
    // blocked.
    bool operator==(const RProfile&) const = default;
    static const ClassDescriptor& descriptor();
};

// Embedded: the settings block of one user.
struct RConfig {
    bool systemNoti = false;
    bool bluetoothNoti = false;
    bool heartNoti = false;
    bool askedToUpdateProfile = false;
    QString chatAllowStatus = QStringLiteral("ECS_ALL"); // an EChatAllowStatus value name
    bool shouldRequestAppReview = false;

    bool operator==(const RConfig&) const = default;
    static const ClassDescriptor& descriptor();
};

// The signed-in user and every other user fetched from the server.
struct RUser {
    QString id;
    QString phoneNumber;
    // Not derived from phoneNumber here; assigning one leaves the other unchanged.
    QString phoneNumberHash;
    QString email;
    bool emailVerified = false;
    QStringList signInProviders; // ESignInProvider value names
    core::Instant createdAt;
    std::optional<core::Instant> updatedAt;
    // No config is not the same as a default one: an empty optional and RConfig{} compare unequal.
    std::optional<RConfig> config;
    QString status = QStringLiteral("EUS_UNSPECIFIED"); // an EUserStatus value name
    // Held by value in memory, so changing another RProfile with the same id does not change this
    // copy.
    std::optional<RProfile> defaultProfile;             // link
    qint64 followerCount = 0;
    qint64 followingCount = 0;
    qint64 friendCount = 0;
    std::optional<core::Instant> fetchedAt;
    bool isFollowing = false;
    bool isFollower = false;
    qint64 relationDegree = 4;
    QString followMessage;

    RUser() = default;
    RUser(QString id, core::Instant createdAt);

    // Includes fetchedAt, so the same user fetched at two different times compares unequal even if
    // nothing else changed.
    bool operator==(const RUser&) const = default;
    static const ClassDescriptor& descriptor();
};

// Known by its own id; nothing in it points to an RUser.
struct RContact {
    QString id;
    core::Instant createdAt;
    QString phoneNumber;
    QString phoneNumberHash;
    QString email;
    QString displayName;

    RContact() = default;
    RContact(QString id, core::Instant createdAt);

    bool operator==(const RContact&) const = default;
    static const ClassDescriptor& descriptor();
};

// One device can serve several users, so it keeps a set of their ids.
struct RDevice {
    QString id;
    QString type;
    // A set drops duplicates and ignores order: adding a, b and a again leaves two ids.
    QSet<QString> userIds;
    QString appVersion;
    core::Instant createdAt;
    core::Instant updatedAt;
    // Unlike a plain QString, the optional tells "no token" from an empty one.
    std::optional<QString> fcmToken;
    std::optional<QString> deviceModel;
    std::optional<QString> osVersion;

    RDevice() = default;
    RDevice(QString id, QString type, QString appVersion, core::Instant createdAt,
            core::Instant updatedAt);

    bool operator==(const RDevice&) const = default;
    static const ClassDescriptor& descriptor();
};

} // namespace mavunt::db
