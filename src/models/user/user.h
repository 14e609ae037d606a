#pragma once

#include "core/clock.h"
#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"
#include "models/stored_rows_decl.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The wire types, declared here and defined in "common.pb.h": only the conversions need them.
// Enum fields start at zero, the first value each enum declares.
class PConfig;
class PProfile;
class PUser;
enum EChatAllowStatus : int;
enum EUserStatus : int;
enum ESignInProvider : int;
enum EGender : int;

namespace mavunt::db {
struct RConfig;
struct RProfile;
struct RUser;
} // namespace mavunt::db

namespace mavunt::models {

// A user's public profile.
class JProfile {
public:
    struct Fields {
        QString id;
        QString name;
        core::Instant createdAt;
        EGender gender{};
        QString handle;
        QString description;
        QString profileImgUrl;
        QString thumbnailImgUrl;
        QString coverImgUrl;
        QString companyName;
        QString companyPosition;
        QString publicPhoneNumber;
        QString givenName;
        QString familyName;
        QString linkedinId;
        QString email;
        bool blocked = false; // local only: never on the wire

        bool operator==(const Fields&) const = default;
    };

    JProfile() = default;
    explicit JProfile(Fields fields) : m_f(std::move(fields)) {}

    const Fields& fields() const { return m_f; }
    template <class Change> JProfile copyWith(Change&& change) const {
        Fields f = m_f;
        change(f);
        return JProfile(std::move(f));
    }

    const QString& id() const { return m_f.id; }
    const QString& name() const { return m_f.name; }
    const core::Instant& createdAt() const { return m_f.createdAt; }
    EGender gender() const { return m_f.gender; }
    const QString& handle() const { return m_f.handle; }
    const QString& description() const { return m_f.description; }
    const QString& profileImgUrl() const { return m_f.profileImgUrl; }
    const QString& thumbnailImgUrl() const { return m_f.thumbnailImgUrl; }
    const QString& coverImgUrl() const { return m_f.coverImgUrl; }
    const QString& companyName() const { return m_f.companyName; }
    const QString& companyPosition() const { return m_f.companyPosition; }
    const QString& publicPhoneNumber() const { return m_f.publicPhoneNumber; }
    const QString& givenName() const { return m_f.givenName; }
    const QString& familyName() const { return m_f.familyName; }
    const QString& linkedinId() const { return m_f.linkedinId; }
    const QString& email() const { return m_f.email; }
    bool blocked() const { return m_f.blocked; }

    bool operator==(const JProfile&) const = default;

    // `blocked` comes from the stored profile of the same id (false when none is stored).
    static JProfile fromProto(const PProfile& proto, const StoredRows& rows);
    static JProfile fromRealm(const db::RProfile& row);
    db::RProfile toRealm() const;
    // One member map of a meeting document. Fails when "blocked" is present and not a flag.
    // A missing "createdAt" is the clock's now.
    static core::Result<JProfile> fromFirestore(const core::DocMap& map,
                                                const core::Clock& clock = core::Clock::system());

    QJsonObject toJson() const;
    QString toString() const;

private:
    Fields m_f;
};

// A user's settings.
class JConfig {
public:
    struct Fields {
        bool systemNoti = false;
        EChatAllowStatus chatAllowStatus{};

        bool operator==(const Fields&) const = default;
    };

    JConfig() = default;
    explicit JConfig(Fields fields) : m_f(fields) {}
    JConfig(bool systemNoti, EChatAllowStatus chatAllowStatus) : m_f{systemNoti, chatAllowStatus} {}

    const Fields& fields() const { return m_f; }
    JConfig copyWith(std::optional<bool> systemNoti,
                     std::optional<EChatAllowStatus> chatAllowStatus = std::nullopt) const {
        return JConfig(systemNoti.value_or(m_f.systemNoti),
                       chatAllowStatus.value_or(m_f.chatAllowStatus));
    }

    bool systemNoti() const { return m_f.systemNoti; }
    EChatAllowStatus chatAllowStatus() const { return m_f.chatAllowStatus; }

    bool operator==(const JConfig&) const = default;

    static JConfig fromProto(const PConfig& proto);
    static JConfig fromRealm(const db::RConfig& row);
    // The four other flags of the block keep their defaults.
    db::RConfig toRealm() const;
    // Both fields set.
    PConfig toProto() const;

    QJsonObject toJson() const;
    QString toString() const;

private:
    Fields m_f;
};

// A user account: the signed-in user or one fetched from the server.
class JUser {
public:
    struct Fields {
        QString id;
        JProfile defaultProfile;
        core::Instant createdAt;
        JConfig config;
        qint64 followerCount = 0;
        qint64 followingCount = 0;
        qint64 friendCount = 0;
        std::optional<core::Instant> updatedAt;
        QString phoneNumber;
        QString phoneNumberHash;
        QString email;
        bool emailVerified = false;
        std::vector<ESignInProvider> signInProviders;
        std::vector<JUser> friends; // no conversion fills it and it is never stored
        EUserStatus status{};
        std::optional<core::Instant> fetchedAt; // local time of the last fetch from the server
        bool isFollowing = false;
        bool isFollower = false;
        qint64 relationDegree = 0;
        QString followMessage;

        bool operator==(const Fields&) const;
    };

    JUser() = default;
    explicit JUser(Fields fields) : m_f(std::move(fields)) {}

    const Fields& fields() const { return m_f; }
    template <class Change> JUser copyWith(Change&& change) const {
        Fields f = m_f;
        change(f);
        return JUser(std::move(f));
    }
    // The two fields that change after a user is made: the fetch stamp and the default profile.
    JUser withFetchedAt(std::optional<core::Instant> fetchedAt) const;
    JUser withDefaultProfile(JProfile profile) const;

    const QString& id() const { return m_f.id; }
    const JProfile& defaultProfile() const { return m_f.defaultProfile; }
    const core::Instant& createdAt() const { return m_f.createdAt; }
    const JConfig& config() const { return m_f.config; }
    qint64 followerCount() const { return m_f.followerCount; }
    qint64 followingCount() const { return m_f.followingCount; }
    qint64 friendCount() const { return m_f.friendCount; }
    const std::optional<core::Instant>& updatedAt() const { return m_f.updatedAt; }
    const QString& phoneNumber() const { return m_f.phoneNumber; }
    const QString& phoneNumberHash() const { return m_f.phoneNumberHash; }
    const QString& email() const { return m_f.email; }
    bool emailVerified() const { return m_f.emailVerified; }
    const std::vector<ESignInProvider>& signInProviders() const { return m_f.signInProviders; }
    const std::vector<JUser>& friends() const { return m_f.friends; }
    EUserStatus status() const { return m_f.status; }
    const std::optional<core::Instant>& fetchedAt() const { return m_f.fetchedAt; }
    bool isFollowing() const { return m_f.isFollowing; }
    bool isFollower() const { return m_f.isFollower; }
    qint64 relationDegree() const { return m_f.relationDegree; }
    const QString& followMessage() const { return m_f.followMessage; }

    bool operator==(const JUser& other) const { return m_f == other.m_f; }

    // Reads the stored profile for its `blocked` flag. An unset or epoch `updatedAt` is no time.
    static JUser fromProto(const PUser& proto, const StoredRows& rows);
    // Fails ("missing-default-profile") for a stored user without a default profile.
    static core::Result<JUser> fromRealm(const db::RUser& row);
    // A new row with its profile and config block; `friends` is not stored.
    db::RUser toRealm() const;

    QJsonObject toJson() const;
    QString toString() const;

private:
    Fields m_f;
};

QStringList convertESignInProvidersToStrings(const std::vector<ESignInProvider>& providers);
// Names that no value has are dropped.
std::vector<ESignInProvider> convertStringsToESignInProviders(const QStringList& names);

} // namespace mavunt::models
