/*
 * Converts a meeting, with its guest and member profiles, between the wire message, the database
 * row and the document map, and renders it as JSON and text. Member profiles get special
 * treatment: both the document reader and the row writer look each one up by id among the stored
 * rows and prefer what is stored to the copy the meeting carries. Guests have no such lookup and
 * are converted as they come. Storing goes through storeFrom, which builds the row with lookups on
 * the same transaction that then writes it. Only the document reader can return an error.
 */
#include "models/meeting/meeting.h"

#include "db/engine/write_txn.h"
#include "db/schema/meeting_objects.h"
#include "models/document_fields.h"
#include "models/stored_rows.h"
#include "models/text_form.h"
#include "wire/proto_utils.h"

#include "meeting.pb.h"

namespace mavunt::models {

namespace {

constexpr QLatin1StringView kMeetingDoc{"meeting"};

QStringList texts(const google::protobuf::RepeatedPtrField<std::string>& values) {
    QStringList list;
    list.reserve(values.size());
    for (const std::string& value : values)
        list.append(QString::fromStdString(value));
    return list;
}

// An absent message field reads as a default Timestamp of zero seconds, so without the flag a
// meeting with no end would seem to have ended in 1970. Passing the field is still valid when it
// is absent, and it is converted only when present.
std::optional<core::Instant> presentTime(bool present, const google::protobuf::Timestamp& ts) {
    return present ? std::optional<core::Instant>(wire::toDateTime(ts)) : std::nullopt;
}

} // namespace

// The optional times go through presentTime; startAt, createdAt and updatedAt are converted
// without a presence check. The stored rows are not used here directly but handed on to each
// member profile's own conversion.
JMeeting JMeeting::fromProto(const PMeeting& proto, const StoredRows& rows) {
    Fields f;
    f.id = QString::fromStdString(proto.id());
    f.hostUserId = QString::fromStdString(proto.hostuserid());
    f.participantIds = texts(proto.participantids());
    f.startAt = wire::toDateTime(proto.startat());
    f.endAt = presentTime(proto.has_endat(), proto.endat());
    f.status = wire::knownEnum(proto.status());
    f.title = QString::fromStdString(proto.title());
    f.tags = texts(proto.tags());
    f.createdAt = wire::toDateTime(proto.createdat());
    f.updatedAt = wire::toDateTime(proto.updatedat());
    f.deletedAt = presentTime(proto.has_deletedat(), proto.deletedat());
    for (const PGuestProfile& guest : proto.guestprofiles())
        f.guestProfiles.append(JGuestProfile::fromProto(guest));
    f.language = QString::fromStdString(proto.language());
    f.languages = texts(proto.languages());
    f.translationEnabled = proto.translationenabled();
    f.translationLanguages = texts(proto.translationlanguages());
    for (const PProfile& profile : proto.userprofiles())
        f.userProfiles.append(JProfile::fromProto(profile, rows));
    f.invitationLinkExpiresAt =
        presentTime(proto.has_invitationlinkexpiresat(), proto.invitationlinkexpiresat());
    f.anonymousParticipantIds = texts(proto.anonymousparticipantids());
    f.userSetTitle = QString::fromStdString(proto.usersettitle());
    return JMeeting(std::move(f));
}

JMeeting JMeeting::fromRealm(const db::RMeeting& row) {
    Fields f;
    f.id = row.id;
    f.hostUserId = row.hostUserId;
    f.participantIds = row.participantIds;
    f.startAt = row.startAt;
    f.endAt = row.endAt;
    // Rows keep the status by name, as written by toRealm, so renaming an enum value would leave
    // rows already stored with a name that no longer matches.
    f.status = wire::enumFromName<EMeetingStatus>(row.status);
    f.title = row.title;
    f.tags = row.tags;
    f.createdAt = row.createdAt;
    f.updatedAt = row.updatedAt;
    f.deletedAt = row.deletedAt;
    for (const db::RGuestProfile& guest : row.guestProfiles)
        f.guestProfiles.append(JGuestProfile::fromRealm(guest));
    // The row may have no language, and further down no userSetTitle, while the model has only
    // empty text for both. Since toRealm assigns them unconditionally, a missing value becomes a
    // present, empty one once the meeting is stored again.
    f.language = row.language.value_or(QString());
    f.languages = row.languages;
    f.translationEnabled = row.translationEnabled;
    f.translationLanguages = row.translationLanguages;
    for (const db::RProfile& profile : row.userProfiles)
        f.userProfiles.append(JProfile::fromRealm(profile));
    f.invitationLinkExpiresAt = row.invitationLinkExpiresAt;
    f.anonymousParticipantIds = row.anonymousParticipantIds;
    f.userSetTitle = row.userSetTitle.value_or(QString());
    return JMeeting(std::move(f));
}

// The row's constructor takes the id and the three times a meeting always has; the remaining
// fields are assigned one by one.
db::RMeeting JMeeting::toRealm(const StoredRows& rows) const {
    db::RMeeting row(m_f.id, m_f.startAt, m_f.createdAt, m_f.updatedAt);
    // A stored member profile may carry local state (the blocked flag) and newer fields than a
    // meeting document; the meeting only links it.
    for (const JProfile& profile : m_f.userProfiles) {
        // For members u1 and u2 where only u1 is stored, the row gets the stored u1 and then u2
        // converted from the meeting, in the meeting's order. Converting u1 as well would replace
        // its local state with the meeting's copy.
        if (auto stored = rows.find<db::RProfile>(profile.id()))
            row.userProfiles.append(std::move(*stored));
        else
            row.userProfiles.append(profile.toRealm());
    }
    // Guests are always taken from the meeting itself.
    for (const JGuestProfile& guest : m_f.guestProfiles)
        row.guestProfiles.append(guest.toRealm());
    row.hostUserId = m_f.hostUserId;
    row.participantIds = m_f.participantIds;
    row.endAt = m_f.endAt;
    row.status = wire::enumName(m_f.status);
    row.title = m_f.title;
    row.tags = m_f.tags;
    row.deletedAt = m_f.deletedAt;
    row.language = m_f.language;
    row.languages = m_f.languages;
    row.translationEnabled = m_f.translationEnabled;
    row.translationLanguages = m_f.translationLanguages;
    row.invitationLinkExpiresAt = m_f.invitationLinkExpiresAt;
    row.anonymousParticipantIds = m_f.anonymousParticipantIds;
    row.userSetTitle = m_f.userSetTitle;
    return row;
}

// The profile lookups run on the transaction that performs the write, so the caller needs an open
// one and no second view of the database is involved. The result is whatever addOrUpdate reports.
bool JMeeting::storeFrom(db::WriteTxn& txn, const JMeeting& meeting) {
    return txn.addOrUpdate(meeting.toRealm(StoredRows(txn)));
}

// The id comes from the caller; an "id" key inside the map is not read. Only three things can
// fail: the translation flag, the guest list and the member list. The other fields are read by
// helpers that return a value, an empty optional or a list, with no error to pass on.
core::Result<JMeeting> JMeeting::fromFirestore(const QString& id, const core::DocMap& map,
                                               const StoredRows& rows, const core::Clock& clock) {
    auto translationEnabled =
        doc::flag(map, QStringLiteral("translationEnabled"), false, kMeetingDoc);
    if (!translationEnabled)
        return translationEnabled.error();

    Fields f;
    // Each guest reads the clock for its own missing times, so these can differ slightly from the
    // meeting's `now`, which is taken later.
    auto guests = doc::documentList<JGuestProfile>(
        map, QStringLiteral("guestProfiles"),
        [&clock](const core::DocMap& entry) { return JGuestProfile::fromFirestore(entry, clock); });
    if (!guests)
        return guests.error();
    f.guestProfiles = std::move(guests).value();
    // A profile stored on this device stands for the document's copy.
    auto profiles = doc::documentList<JProfile>(
        map, QStringLiteral("userProfiles"),
        [&rows, &clock](const core::DocMap& entry) -> core::Result<JProfile> {
            // The entry is parsed before the lookup because its id is the key to search by. A
            // malformed entry is therefore an error even when a stored profile for that member
            // exists.
            auto profile = JProfile::fromFirestore(entry, clock);
            if (!profile)
                return profile;
            // From here the document's copy has served only to supply the id; its other fields are
            // dropped in favour of the stored ones. The lambda spells out its return type because
            // this branch returns a plain profile and the others a Result, which deduction would
            // reject.
            if (auto stored = rows.find<db::RProfile>(profile->id()))
                return JProfile::fromRealm(*stored);
            return profile;
        });
    if (!profiles)
        return profiles.error();
    f.userProfiles = std::move(profiles).value();

    // One reading serves both startAt and createdAt, so a document with neither gets the same
    // instant for both.
    const core::Instant now = clock.now();
    f.id = id;
    f.hostUserId = doc::text(map, QStringLiteral("hostUserId"));
    f.participantIds = doc::textList(map, QStringLiteral("participantIds"));
    f.startAt = doc::timestamp(map, QStringLiteral("startAt")).value_or(now);
    f.endAt = doc::timestamp(map, QStringLiteral("endAt"));
    f.status = doc::enumByName<EMeetingStatus>(map, QStringLiteral("status"));
    f.title = doc::text(map, QStringLiteral("title"));
    f.tags = doc::textList(map, QStringLiteral("tags"));
    f.createdAt = doc::timestamp(map, QStringLiteral("createdAt")).value_or(now);
    // Must follow createdAt, whose final value is the fallback: with createdAt at 10:00 and no
    // updatedAt this gives 10:00, and with neither it gives `now`. A meeting without an update
    // time thus never looks changed after its creation.
    f.updatedAt = doc::timestamp(map, QStringLiteral("updatedAt")).value_or(f.createdAt);
    f.deletedAt = doc::timestamp(map, QStringLiteral("deletedAt"));
    f.language = doc::text(map, QStringLiteral("language"));
    f.languages = doc::textList(map, QStringLiteral("languages"));
    f.translationEnabled = *translationEnabled;
    f.translationLanguages = doc::textList(map, QStringLiteral("translationLanguages"));
    f.invitationLinkExpiresAt = doc::timestamp(map, QStringLiteral("invitationLinkExpiresAt"));
    f.anonymousParticipantIds = doc::textList(map, QStringLiteral("anonymousParticipantIds"));
    f.userSetTitle = doc::text(map, QStringLiteral("userSetTitle"));
    return JMeeting(std::move(f));
}

// The status is written by name, unlike the length of a follow-up e-mail, which is written as a
// number. isCustomTitle appears only here and in toString: the readers leave it at its default and
// toRealm does not store it.
QJsonObject JMeeting::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), m_f.id},
        {QStringLiteral("hostUserId"), m_f.hostUserId},
        {QStringLiteral("participantIds"), json::strings(m_f.participantIds)},
        {QStringLiteral("startAt"), json::instant(m_f.startAt)},
        {QStringLiteral("endAt"), json::instant(m_f.endAt)},
        {QStringLiteral("status"), wire::enumName(m_f.status)},
        {QStringLiteral("title"), m_f.title},
        {QStringLiteral("tags"), json::strings(m_f.tags)},
        {QStringLiteral("createdAt"), json::instant(m_f.createdAt)},
        {QStringLiteral("updatedAt"), json::instant(m_f.updatedAt)},
        {QStringLiteral("deletedAt"), json::instant(m_f.deletedAt)},
        {QStringLiteral("guestProfiles"), json::list(m_f.guestProfiles)},
        {QStringLiteral("language"), m_f.language},
        {QStringLiteral("languages"), json::strings(m_f.languages)},
        {QStringLiteral("translationEnabled"), m_f.translationEnabled},
        {QStringLiteral("translationLanguages"), json::strings(m_f.translationLanguages)},
        {QStringLiteral("userProfiles"), json::list(m_f.userProfiles)},
        {QStringLiteral("invitationLinkExpiresAt"), json::instant(m_f.invitationLinkExpiresAt)},
        {QStringLiteral("anonymousParticipantIds"), json::strings(m_f.anonymousParticipantIds)},
        {QStringLiteral("userSetTitle"), m_f.userSetTitle},
        {QStringLiteral("isCustomTitle"), m_f.isCustomTitle},
    };
}

// The profile lists are rendered by TextForm::list first and so go in through raw; the string
// lists are handed to field directly.
QString JMeeting::toString() const {
    return TextForm("JMeeting")
        .field("id", m_f.id)
        .field("hostUserId", m_f.hostUserId)
        .field("participantIds", m_f.participantIds)
        .field("startAt", m_f.startAt)
        .field("endAt", m_f.endAt)
        .field("status", m_f.status)
        .field("title", m_f.title)
        .field("tags", m_f.tags)
        .field("createdAt", m_f.createdAt)
        .field("updatedAt", m_f.updatedAt)
        .field("deletedAt", m_f.deletedAt)
        .raw("guestProfiles", TextForm::list(m_f.guestProfiles))
        .field("language", m_f.language)
        .field("languages", m_f.languages)
        .field("translationEnabled", m_f.translationEnabled)
        .field("translationLanguages", m_f.translationLanguages)
        .raw("userProfiles", TextForm::list(m_f.userProfiles))
        .field("invitationLinkExpiresAt", m_f.invitationLinkExpiresAt)
        .field("anonymousParticipantIds", m_f.anonymousParticipantIds)
        .field("userSetTitle", m_f.userSetTitle)
        .field("isCustomTitle", m_f.isCustomTitle)
        .toString();
}

} // namespace mavunt::models
