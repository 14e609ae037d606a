/*
 * Moves a guest profile between the wire message, the database row and the document map, and
 * renders it as JSON and text. Each reader fills a Fields value first and builds the profile from
 * it at the end, so a document read that fails returns an error and no half-filled profile. The
 * wire and row readers have no failure path. Every conversion lists the fields by hand, so a field
 * added to Fields needs an entry in each of them.
 */
#include "models/meeting/guest_profile.h"

#include "db/schema/transcript_objects.h"
#include "models/document_fields.h"
#include "models/text_form.h"
#include "wire/proto_utils.h"

#include "user.pb.h"

namespace mavunt::models {

namespace {

constexpr QLatin1StringView kGuestDoc{"guest profile"};

// A time of a guest-profile map: a document timestamp, or now when absent or null.
core::Result<core::Instant> guestTime(const core::DocMap& map, const QString& key,
                                      const core::Instant& now) {
    const core::DocValue value = map.value(key);
    if (value.isNull())
        return now;
    // Only a real timestamp passes: an ISO date written as text is refused here, although the live
    // transcription chunk accepts one for its "createdAt".
    if (auto instant = value.toTimestamp())
        return instant->toLocal();
    return doc::malformed(kGuestDoc, key, QStringLiteral("a timestamp"), value);
}

} // namespace

// An unset string arrives as empty text. The times are converted without a presence check, so an
// unset one goes through wire::toDateTime as a default Timestamp of zero seconds.
JGuestProfile JGuestProfile::fromProto(const PGuestProfile& proto) {
    Fields f;
    f.id = QString::fromStdString(proto.id());
    f.userId = QString::fromStdString(proto.userid());
    f.name = QString::fromStdString(proto.name());
    f.email = QString::fromStdString(proto.email());
    f.linkedinId = QString::fromStdString(proto.linkedinid());
    f.profileImgUrl = QString::fromStdString(proto.profileimgurl());
    f.companyName = QString::fromStdString(proto.companyname());
    f.companyPosition = QString::fromStdString(proto.companyposition());
    f.createdAt = wire::toDateTime(proto.createdat());
    f.updatedAt = wire::toDateTime(proto.updatedat());
    return JGuestProfile(std::move(f));
}

PGuestProfile JGuestProfile::toProto() const {
    PGuestProfile proto;
    proto.set_id(m_f.id.toStdString());
    *proto.mutable_createdat() = wire::fromDateTime(m_f.createdAt);
    *proto.mutable_updatedat() = wire::fromDateTime(m_f.updatedAt);
    // From here on an empty text leaves its field unset. fromProto reads an unset string as empty,
    // so the profile still comes back the same.
    if (!m_f.userId.isEmpty())
        proto.set_userid(m_f.userId.toStdString());
    if (!m_f.name.isEmpty())
        proto.set_name(m_f.name.toStdString());
    if (!m_f.email.isEmpty())
        proto.set_email(m_f.email.toStdString());
    if (!m_f.linkedinId.isEmpty())
        proto.set_linkedinid(m_f.linkedinId.toStdString());
    if (!m_f.profileImgUrl.isEmpty())
        proto.set_profileimgurl(m_f.profileImgUrl.toStdString());
    if (!m_f.companyName.isEmpty())
        proto.set_companyname(m_f.companyName.toStdString());
    if (!m_f.companyPosition.isEmpty())
        proto.set_companyposition(m_f.companyPosition.toStdString());
    return proto;
}

// The values are matched to Fields by position. The first eight are all strings, so swapping two
// of them, or reordering the struct, would still compile and put texts in the wrong fields.
JGuestProfile JGuestProfile::fromRealm(const db::RGuestProfile& row) {
    return JGuestProfile(Fields{row.id, row.userId, row.name, row.email, row.linkedinId,
                                row.profileImgUrl, row.companyName, row.companyPosition,
                                row.createdAt, row.updatedAt});
}

db::RGuestProfile JGuestProfile::toRealm() const {
    db::RGuestProfile row(m_f.id, m_f.createdAt, m_f.updatedAt);
    row.userId = m_f.userId;
    row.name = m_f.name;
    row.email = m_f.email;
    row.linkedinId = m_f.linkedinId;
    row.profileImgUrl = m_f.profileImgUrl;
    row.companyName = m_f.companyName;
    row.companyPosition = m_f.companyPosition;
    return row;
}

core::Result<JGuestProfile> JGuestProfile::fromFirestore(const core::DocMap& map,
                                                         const core::Clock& clock) {
    Fields f;
    // Pairs each document key with the member it fills, so one loop applies the same strict text
    // check to all eight. A new text field needs only a row here to be read.
    const std::pair<const char*, QString Fields::*> texts[] = {
        {"id", &Fields::id},
        {"userId", &Fields::userId},
        {"name", &Fields::name},
        {"email", &Fields::email},
        {"linkedinId", &Fields::linkedinId},
        {"profileImgUrl", &Fields::profileImgUrl},
        {"companyName", &Fields::companyName},
        {"companyPosition", &Fields::companyPosition},
    };
    // Stops at the first bad key in table order: if both "name" and "email" hold numbers, the
    // error is about "name".
    for (const auto& [key, member] : texts) {
        auto value = doc::strictText(map, QString::fromLatin1(key), kGuestDoc);
        if (!value)
            return value.error();
        f.*member = std::move(value).value();
    }
    // Read once for both times, so a document with neither gets createdAt and updatedAt that are
    // exactly equal, not a few ticks apart.
    const core::Instant now = clock.now();
    auto createdAt = guestTime(map, QStringLiteral("createdAt"), now);
    if (!createdAt)
        return createdAt.error();
    auto updatedAt = guestTime(map, QStringLiteral("updatedAt"), now);
    if (!updatedAt)
        return updatedAt.error();
    f.createdAt = *createdAt;
    f.updatedAt = *updatedAt;
    return JGuestProfile(std::move(f));
}

// Name, e-mail, LinkedIn id and image address appear here in plain form, unlike in toString.
QJsonObject JGuestProfile::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), m_f.id},
        {QStringLiteral("userId"), m_f.userId},
        {QStringLiteral("name"), m_f.name},
        {QStringLiteral("email"), m_f.email},
        {QStringLiteral("linkedinId"), m_f.linkedinId},
        {QStringLiteral("profileImgUrl"), m_f.profileImgUrl},
        {QStringLiteral("companyName"), m_f.companyName},
        {QStringLiteral("companyPosition"), m_f.companyPosition},
        {QStringLiteral("createdAt"), json::instant(m_f.createdAt)},
        {QStringLiteral("updatedAt"), json::instant(m_f.updatedAt)},
    };
}

// The fields that point to the person go through secret and the rest through field; a new personal
// field belongs with the former.
QString JGuestProfile::toString() const {
    return TextForm("JGuestProfile")
        .field("id", m_f.id)
        .field("userId", m_f.userId)
        .secret("name", m_f.name)
        .secret("email", m_f.email)
        .secret("linkedinId", m_f.linkedinId)
        .secret("profileImgUrl", m_f.profileImgUrl)
        .field("companyName", m_f.companyName)
        .field("companyPosition", m_f.companyPosition)
        .field("createdAt", m_f.createdAt)
        .field("updatedAt", m_f.updatedAt)
        .toString();
}

} // namespace mavunt::models
