/*
 * Converts profiles, settings and user accounts between wire messages, stored rows, meeting
 * document maps, JSON and log text. Reads collect the values into a Fields struct and wrap it in
 * an object without setters; changes are made on copies. A user hands its nested profile and
 * settings to those types' own conversions, and enums are written to rows and JSON by name. Two
 * values do not come from the wire: `blocked` is looked up in the stored rows, and `fetchedAt` is
 * stamped on a copy. A new field has to be added to each conversion by hand, since nothing here
 * checks that they agree.
 */
#include "models/user/user.h"

#include "db/model_utils.h"
#include "db/schema/user_objects.h"
#include "models/document_fields.h"
#include "models/stored_rows.h"
#include "models/text_form.h"
#include "wire/proto_utils.h"

#include "common.pb.h"

#include <QJsonArray>

#include <limits>

namespace mavunt::models {

namespace {

constexpr QLatin1StringView kProfileDoc{"meeting member"};

// The wire counters are unsigned; a value beyond the signed range stays at its maximum instead
// of turning negative.
qint64 counter(quint64 value) {
    // The comparison runs in the unsigned type, before the cast: 9223372036854775808 becomes
    // 9223372036854775807, while 42 passes unchanged.
    constexpr auto kMax = static_cast<quint64>(std::numeric_limits<qint64>::max());
    return static_cast<qint64>(value > kMax ? kMax : value);
}

} // namespace

// ---- JProfile ----

JProfile JProfile::fromProto(const PProfile& proto, const StoredRows& rows) {
    // The id is read first because it is the key for the stored row that supplies `blocked`.
    const QString id = QString::fromStdString(proto.id());
    const auto stored = rows.find<db::RProfile>(id);
    Fields f;
    f.id = id;
    f.name = QString::fromStdString(proto.name());
    f.createdAt = wire::toDateTime(proto.createdat());
    // The raw wire value passes through knownEnum before it is kept, because later conversions
    // write the enum out by name.
    f.gender = wire::knownEnum(proto.gender());
    f.handle = QString::fromStdString(proto.handle());
    f.description = QString::fromStdString(proto.description());
    f.profileImgUrl = QString::fromStdString(proto.profileimgurl());
    f.thumbnailImgUrl = QString::fromStdString(proto.thumbnailimgurl());
    f.coverImgUrl = QString::fromStdString(proto.coverimgurl());
    f.companyName = QString::fromStdString(proto.companyname());
    f.companyPosition = QString::fromStdString(proto.companyposition());
    f.publicPhoneNumber = QString::fromStdString(proto.publicphonenumber());
    f.givenName = QString::fromStdString(proto.givenname());
    f.familyName = QString::fromStdString(proto.familyname());
    f.linkedinId = QString::fromStdString(proto.linkedinid());
    f.email = QString::fromStdString(proto.email());
    // Without the stored flag, a profile fetched again and saved through toRealm would write
    // `blocked` as false over the user's choice.
    f.blocked = stored ? stored->blocked : false;
    return JProfile(std::move(f));
}

// Counterpart of toRealm: a field that one of the two leaves out is lost on a round trip through
// the store, without an error.
JProfile JProfile::fromRealm(const db::RProfile& row) {
    Fields f;
    f.id = row.id;
    f.name = row.name;
    f.createdAt = row.createdAt;
    // The row holds the name and not the number, so renumbering the enum leaves old rows readable,
    // while renaming a value does not.
    f.gender = wire::enumFromName<EGender>(row.gender);
    f.handle = row.handle;
    f.description = row.description;
    f.profileImgUrl = row.profileImgUrl;
    f.thumbnailImgUrl = row.thumbnailImgUrl;
    f.coverImgUrl = row.coverImgUrl;
    f.companyName = row.companyName;
    f.companyPosition = row.companyPosition;
    f.publicPhoneNumber = row.publicPhoneNumber;
    f.givenName = row.givenName;
    f.familyName = row.familyName;
    f.linkedinId = row.linkedinId;
    f.email = row.email;
    f.blocked = row.blocked;
    return JProfile(std::move(f));
}

db::RProfile JProfile::toRealm() const {
    // The constructor takes the gender name before the creation time; everything else is assigned
    // below. A field missing from those assignments would be stored with the row's default.
    db::RProfile row(m_f.id, m_f.name, wire::enumName(m_f.gender), m_f.createdAt);
    row.handle = m_f.handle;
    row.description = m_f.description;
    row.profileImgUrl = m_f.profileImgUrl;
    row.thumbnailImgUrl = m_f.thumbnailImgUrl;
    row.coverImgUrl = m_f.coverImgUrl;
    row.companyName = m_f.companyName;
    row.companyPosition = m_f.companyPosition;
    row.linkedinId = m_f.linkedinId;
    row.publicPhoneNumber = m_f.publicPhoneNumber;
    row.givenName = m_f.givenName;
    row.familyName = m_f.familyName;
    row.email = m_f.email;
    row.blocked = m_f.blocked;
    return row;
}

core::Result<JProfile> JProfile::fromFirestore(const core::DocMap& map, const core::Clock& clock) {
    // The flag is checked before anything else is read because it is the one field whose error is
    // passed on; the other readers give plain values here. A missing flag counts as false.
    auto blocked = doc::flag(map, QStringLiteral("blocked"), false, kProfileDoc);
    if (!blocked)
        return blocked.error();
    Fields f;
    f.id = doc::text(map, QStringLiteral("id"));
    f.name = doc::text(map, QStringLiteral("name"));
    // With no stored time the result depends on the moment of reading: the same map read twice can
    // give profiles that compare unequal. Passing a fixed clock makes it repeatable.
    f.createdAt = doc::timestamp(map, QStringLiteral("createdAt")).value_or(clock.now());
    f.gender = doc::enumByName<EGender>(map, QStringLiteral("gender"));
    f.handle = doc::text(map, QStringLiteral("handle"));
    f.description = doc::text(map, QStringLiteral("description"));
    f.profileImgUrl = doc::text(map, QStringLiteral("profileImgUrl"));
    f.thumbnailImgUrl = doc::text(map, QStringLiteral("thumbnailImgUrl"));
    f.coverImgUrl = doc::text(map, QStringLiteral("coverImgUrl"));
    f.companyName = doc::text(map, QStringLiteral("companyName"));
    f.companyPosition = doc::text(map, QStringLiteral("companyPosition"));
    f.publicPhoneNumber = doc::text(map, QStringLiteral("publicPhoneNumber"));
    f.givenName = doc::text(map, QStringLiteral("givenName"));
    f.familyName = doc::text(map, QStringLiteral("familyName"));
    f.linkedinId = doc::text(map, QStringLiteral("linkedinId"));
    f.email = doc::text(map, QStringLiteral("email"));
    f.blocked = *blocked;
    return JProfile(std::move(f));
}

// Writes the values in full, contact details and the local `blocked` flag included, so the result
// needs more care than the text of toString.
QJsonObject JProfile::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), m_f.id},
        {QStringLiteral("name"), m_f.name},
        {QStringLiteral("createdAt"), json::instant(m_f.createdAt)},
        {QStringLiteral("gender"), wire::enumName(m_f.gender)},
        {QStringLiteral("handle"), m_f.handle},
        {QStringLiteral("description"), m_f.description},
        {QStringLiteral("profileImgUrl"), m_f.profileImgUrl},
        {QStringLiteral("thumbnailImgUrl"), m_f.thumbnailImgUrl},
        {QStringLiteral("coverImgUrl"), m_f.coverImgUrl},
        {QStringLiteral("companyName"), m_f.companyName},
        {QStringLiteral("companyPosition"), m_f.companyPosition},
        {QStringLiteral("publicPhoneNumber"), m_f.publicPhoneNumber},
        {QStringLiteral("givenName"), m_f.givenName},
        {QStringLiteral("familyName"), m_f.familyName},
        {QStringLiteral("linkedinId"), m_f.linkedinId},
        {QStringLiteral("email"), m_f.email},
        {QStringLiteral("blocked"), m_f.blocked},
    };
}

// Image URLs, the phone number and the email go through secret() instead of field(). A new field
// needs the same decision, as this text is the form meant for people to read.
QString JProfile::toString() const {
    return TextForm("JProfile")
        .field("id", m_f.id)
        .field("name", m_f.name)
        .field("createdAt", m_f.createdAt)
        .field("gender", m_f.gender)
        .field("handle", m_f.handle)
        .field("description", m_f.description)
        .secret("profileImgUrl", m_f.profileImgUrl)
        .secret("thumbnailImgUrl", m_f.thumbnailImgUrl)
        .secret("coverImgUrl", m_f.coverImgUrl)
        .field("companyName", m_f.companyName)
        .field("companyPosition", m_f.companyPosition)
        .secret("publicPhoneNumber", m_f.publicPhoneNumber)
        .field("givenName", m_f.givenName)
        .field("familyName", m_f.familyName)
        .field("linkedinId", m_f.linkedinId)
        .secret("email", m_f.email)
        .field("blocked", m_f.blocked)
        .toString();
}

// ---- JConfig ----

JConfig JConfig::fromProto(const PConfig& proto) {
    // Takes the flag as the message reports it. The notifications-on default belongs to
    // JUser::fromRealm and is not applied to wire data.
    return JConfig(proto.systemnoti(), wire::knownEnum(proto.chatallowstatus()));
}

JConfig JConfig::fromRealm(const db::RConfig& row) {
    // Only these two columns are read; the row's other flags have no place in JConfig and are
    // dropped.
    return JConfig(row.systemNoti, wire::enumFromName<EChatAllowStatus>(row.chatAllowStatus));
}

db::RConfig JConfig::toRealm() const {
    // Starts from a fresh row, so values that an already stored block holds in its other flags are
    // not carried over.
    db::RConfig row;
    row.systemNoti = m_f.systemNoti;
    row.chatAllowStatus = wire::enumName(m_f.chatAllowStatus);
    return row;
}

PConfig JConfig::toProto() const {
    PConfig proto;
    proto.set_systemnoti(m_f.systemNoti);
    // The wire gets the enum value itself, unlike rows and JSON, which get its name.
    proto.set_chatallowstatus(m_f.chatAllowStatus);
    return proto;
}

QJsonObject JConfig::toJson() const {
    return QJsonObject{
        {QStringLiteral("systemNoti"), m_f.systemNoti},
        {QStringLiteral("chatAllowStatus"), wire::enumName(m_f.chatAllowStatus)},
    };
}

QString JConfig::toString() const {
    return TextForm("JConfig")
        .field("systemNoti", m_f.systemNoti)
        .field("chatAllowStatus", m_f.chatAllowStatus)
        .toString();
}

// ---- JUser ----

bool JUser::Fields::operator==(const Fields&) const = default;

// Works on a copy and leaves this user untouched; passing nullopt clears the stamp.
JUser JUser::withFetchedAt(std::optional<core::Instant> fetchedAt) const {
    return copyWith([&](Fields& f) { f.fetchedAt = fetchedAt; });
}

JUser JUser::withDefaultProfile(JProfile profile) const {
    // The profile is a by-value parameter, so it can be moved into the copy. Capturing it by
    // reference holds because copyWith runs the change before it returns.
    return copyWith([&](Fields& f) { f.defaultProfile = std::move(profile); });
}

// Leaves `fetchedAt` empty and `friends` without entries. A caller that needs the fetch time adds
// it afterwards with withFetchedAt.
JUser JUser::fromProto(const PUser& proto, const StoredRows& rows) {
    Fields f;
    f.id = QString::fromStdString(proto.id());
    // An unset submessage reads as its default instance, so a user sent without a profile gets a
    // default one here, where fromRealm would fail. The rows are passed along for the profile's
    // `blocked` flag.
    f.defaultProfile = JProfile::fromProto(proto.defaultprofile(), rows);
    f.createdAt = wire::toDateTime(proto.createdat());
    // A missing config likewise reads as the message's defaults and not as an error.
    f.config = JConfig::fromProto(proto.config());
    f.followerCount = counter(proto.followercount());
    f.followingCount = counter(proto.followingcount());
    f.friendCount = counter(proto.friendcount());
    // The server leaves the time out, or sends zero, for a user that never changed.
    const core::Instant updatedAt = wire::toDateTime(proto.updatedat());
    // Zero milliseconds leaves the optional empty, so a user that never changed has no update time
    // instead of one in 1970.
    if (updatedAt.millis() != 0)
        f.updatedAt = updatedAt;
    f.phoneNumber = QString::fromStdString(proto.phonenumber());
    f.phoneNumberHash = QString::fromStdString(proto.phonenumberhash());
    f.email = QString::fromStdString(proto.email());
    f.emailVerified = proto.emailverified();
    f.signInProviders = wire::knownEnums<ESignInProvider>(proto.signinproviders());
    f.status = wire::knownEnum(proto.status());
    f.isFollowing = proto.isfollowing();
    f.isFollower = proto.isfollower();
    // The degree is unsigned on the wire like the counts, so it gets the same upper limit.
    f.relationDegree = counter(proto.relationdegree());
    f.followMessage = QString::fromStdString(proto.followmessage());
    return JUser(std::move(f));
}

core::Result<JUser> JUser::fromRealm(const db::RUser& row) {
    // This check has to precede the dereference of `defaultProfile` below. It also comes before
    // any field is copied, so a failure yields only the error, with the row's id to find it by.
    if (!row.defaultProfile) {
        return core::Error::make(
            core::errc::kMissingDefaultProfile,
            QStringLiteral("stored user %1 has no default profile").arg(row.id));
    }
    Fields f;
    f.id = row.id;
    f.defaultProfile = JProfile::fromRealm(*row.defaultProfile);
    f.createdAt = row.createdAt;
    // No stored block means the user never turned notifications off; a stored block starts off.
    f.config = row.config ? JConfig::fromRealm(*row.config) : JConfig(true, ECS_ALL);
    // Counts are copied without counter(), which is for unsigned wire values; toRealm stores the
    // numbers after that limit was applied.
    f.followerCount = row.followerCount;
    f.followingCount = row.followingCount;
    f.friendCount = row.friendCount;
    f.updatedAt = row.updatedAt;
    f.phoneNumber = row.phoneNumber;
    f.phoneNumberHash = row.phoneNumberHash;
    f.email = row.email;
    f.emailVerified = row.emailVerified;
    // Dropped names shorten the list, and saving the user again then stores the shorter list.
    f.signInProviders = convertStringsToESignInProviders(row.signInProviders);
    f.status = wire::enumFromName<EUserStatus>(row.status);
    // The fetch time survives a restart this way: it is restored from the row, while a user built
    // from the wire starts without one.
    f.fetchedAt = row.fetchedAt;
    f.isFollowing = row.isFollowing;
    f.isFollower = row.isFollower;
    f.relationDegree = row.relationDegree;
    f.followMessage = row.followMessage;
    return JUser(std::move(f));
}

db::RUser JUser::toRealm() const {
    // Id and creation time go in through the constructor, the rest by assignment. Nothing is read
    // from a row stored earlier, so the result reflects this object alone.
    db::RUser row(m_f.id, m_f.createdAt);
    row.phoneNumber = m_f.phoneNumber;
    row.phoneNumberHash = m_f.phoneNumberHash;
    row.email = m_f.email;
    row.emailVerified = m_f.emailVerified;
    row.signInProviders = convertESignInProvidersToStrings(m_f.signInProviders);
    row.updatedAt = m_f.updatedAt;
    // A config block is written each time. A user read from a row without one therefore comes back
    // with its assumed settings, notifications on and ECS_ALL, stored explicitly.
    row.config = m_f.config.toRealm();
    row.status = wire::enumName(m_f.status);
    // The profile is written each time too, which is what lets fromRealm accept a row made here.
    row.defaultProfile = m_f.defaultProfile.toRealm();
    row.followerCount = m_f.followerCount;
    row.followingCount = m_f.followingCount;
    row.friendCount = m_f.friendCount;
    row.fetchedAt = m_f.fetchedAt;
    row.isFollowing = m_f.isFollowing;
    row.isFollower = m_f.isFollower;
    row.relationDegree = m_f.relationDegree;
    row.followMessage = m_f.followMessage;
    return row;
}

QJsonObject JUser::toJson() const {
    // Providers are listed by the same names the stored row uses, not by their enum numbers.
    QJsonArray providers;
    for (const QString& name : convertESignInProvidersToStrings(m_f.signInProviders))
        providers.append(name);
    // A reader meets two number forms here: the three counts are text, while relationDegree is a
    // JSON number. The nested profile and config are objects built by their own toJson.
    return QJsonObject{
        {QStringLiteral("id"), m_f.id},
        {QStringLiteral("defaultProfile"), m_f.defaultProfile.toJson()},
        {QStringLiteral("createdAt"), json::instant(m_f.createdAt)},
        {QStringLiteral("config"), m_f.config.toJson()},
        // 64-bit counters travel as text so that no JSON reader rounds them through a double.
        {QStringLiteral("followerCount"), db::convertIntToInt64Str(m_f.followerCount)},
        {QStringLiteral("followingCount"), db::convertIntToInt64Str(m_f.followingCount)},
        {QStringLiteral("friendCount"), db::convertIntToInt64Str(m_f.friendCount)},
        {QStringLiteral("updatedAt"), json::instant(m_f.updatedAt)},
        {QStringLiteral("phoneNumber"), m_f.phoneNumber},
        {QStringLiteral("phoneNumberHash"), m_f.phoneNumberHash},
        {QStringLiteral("email"), m_f.email},
        {QStringLiteral("emailVerified"), m_f.emailVerified},
        {QStringLiteral("signInProviders"), providers},
        {QStringLiteral("friends"), json::list(m_f.friends)},
        {QStringLiteral("status"), wire::enumName(m_f.status)},
        {QStringLiteral("fetchedAt"), json::instant(m_f.fetchedAt)},
        {QStringLiteral("isFollowing"), m_f.isFollowing},
        {QStringLiteral("isFollower"), m_f.isFollower},
        {QStringLiteral("relationDegree"), m_f.relationDegree},
        {QStringLiteral("followMessage"), m_f.followMessage},
    };
}

QString JUser::toString() const {
    // raw() receives text that the nested toString has already built, so the profile's own
    // secret() choices carry over into the user's text. The account's phone number, its hash and
    // the email are marked secret here as well.
    return TextForm("JUser")
        .field("id", m_f.id)
        .raw("defaultProfile", m_f.defaultProfile.toString())
        .field("createdAt", m_f.createdAt)
        .raw("config", m_f.config.toString())
        .field("followerCount", m_f.followerCount)
        .field("followingCount", m_f.followingCount)
        .field("friendCount", m_f.friendCount)
        .field("updatedAt", m_f.updatedAt)
        .secret("phoneNumber", m_f.phoneNumber)
        .secret("phoneNumberHash", m_f.phoneNumberHash)
        .secret("email", m_f.email)
        .field("emailVerified", m_f.emailVerified)
        .field("signInProviders", convertESignInProvidersToStrings(m_f.signInProviders))
        .raw("friends", TextForm::list(m_f.friends))
        .field("status", m_f.status)
        .field("fetchedAt", m_f.fetchedAt)
        .field("isFollowing", m_f.isFollowing)
        .field("isFollower", m_f.isFollower)
        .field("relationDegree", m_f.relationDegree)
        .field("followMessage", m_f.followMessage)
        .toString();
}

// The row, the JSON and the text form all call this, so the three agree on provider names.
QStringList convertESignInProvidersToStrings(const std::vector<ESignInProvider>& providers) {
    return wire::enumNames(providers);
}

std::vector<ESignInProvider> convertStringsToESignInProviders(const QStringList& names) {
    // An unmatched name leaves no placeholder, so positions in the result need not line up with
    // those in `names`.
    return wire::enumsFromNames<ESignInProvider>(names);
}

} // namespace mavunt::models
