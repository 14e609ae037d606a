/*
 * Loads, checks and stores meetings and their messages as documents addressed by path. A read
 * checks the ids, fetches the document, converts it to its protobuf type and then sets the ids
 * from the path. Reads on behalf of a caller add an access test: a meeting goes by its participant
 * list, a message by the access rules on the raw fields. Saving a meeting first rebuilds its
 * profile lists from the participant ids, so those ids are the source and the profiles are
 * derived. No state is kept here; everything goes through the AppData passed in.
 */
#include "meetings.h"

#include "input_limits.h"

#include "access_rules.h"
#include "backend_server.h"
#include "proto_documents.h"
#include "storage_service.h"
#include "user_views.h"

#include <algorithm>
#include <array>

namespace mavunt::backend::app {

namespace {

// Each prefix is exactly three characters long, and the code below relies on it: left(3) takes the
// prefix and mid(3) the rest. A prefix of another length would never match.
constexpr std::array<QLatin1StringView, 4> kGuestPrefixes{
    QLatin1StringView("em:"), QLatin1StringView("li:"), QLatin1StringView("pn:"),
    QLatin1StringView("nm:")};

bool isGuestPrefix(QStringView prefix) {
    return std::find(kGuestPrefixes.begin(), kGuestPrefixes.end(), prefix) != kGuestPrefixes.end();
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Rebuilds both profile lists in the order of the participant ids. Guest profiles whose id is no
// longer among the participants are dropped, and user profiles are made anew from the accounts.
void refreshProfiles(AppData& data, PMeeting& meeting) {
    // The guests are copied out before the lists are cleared, because they may hold data that the
    // id alone cannot give back, such as a name or the creation time.
    QHash<QString, PGuestProfile> guests;
    for (const PGuestProfile& guest : meeting.guestprofiles())
        guests.insert(text(guest.id()), guest);
    meeting.clear_userprofiles();
    meeting.clear_guestprofiles();
    const auto now = toTimestamp(core::Instant::nowUtc());
    for (const std::string& raw : meeting.participantids()) {
        const QString id = text(raw);
        const QString prefix = id.left(3);
        if (!isGuestPrefix(prefix)) {
            // An id without a guest prefix is taken as a user id. When no account has it, the
            // participant stays in the list but gets no profile.
            if (const auto account = data.account(id)) {
                // Whoever reads the meeting finds a participant's profile by the participant's
                // id, the user id, not by the profile's own id.
                PProfile profile = publicProfile(*account);
                profile.set_id(raw);
                *meeting.add_userprofiles() = std::move(profile);
            }
            continue;
        }
        // For an unknown guest this gives an empty profile, and the missing id marks it as new. A
        // new "nm:Ann" gets the name "Ann" and the current time in both stamps, while a known
        // guest keeps its stored fields and stamps.
        PGuestProfile guest = guests.value(id);
        if (!guest.has_id()) {
            guest.set_id(raw);
            const std::string rest = id.mid(3).toStdString();
            if (prefix == QLatin1String("em:"))
                guest.set_email(rest);
            else if (prefix == QLatin1String("li:"))
                guest.set_linkedinid(rest);
            else if (prefix == QLatin1String("nm:"))
                guest.set_name(rest);
            *guest.mutable_createdat() = now;
            *guest.mutable_updatedat() = now;
        }
        // This runs for known guests too, so someone invited by e-mail who opens an account later
        // is linked at the next save. Once a user id is set, it is not looked up again.
        if (prefix == QLatin1String("em:") && !guest.has_userid()) {
            if (const auto account = data.accountByEmail(id.mid(3)))
                guest.set_userid(account->uid().toStdString());
        }
        *meeting.add_guestprofiles() = guest;
    }
}

} // namespace

bool isValidId(const std::string& id) {
    // Every allowed character is one byte: a longer text is refused before it is copied.
    if (id.size() > size_t(limits::kClientIdLength))
        return false;
    const QString value = QString::fromStdString(id);
    return limits::isClientId(value) && !AccessRules::isReservedId(value);
}

grpc::Status claimMessageId(AppData& data, const QString& meetingId, const QString& messageId,
                            const QString& uid) {
    return AccessRules::claimStatus(data.server().rules().claimId(meetingId, messageId, uid));
}

QString meetingPath(const QString& meetingId) {
    return QStringLiteral("meeting/") + meetingId;
}

QString messagePath(const QString& meetingId, const QString& messageId) {
    return QStringLiteral("meeting/%1/message/%2").arg(meetingId, messageId);
}

std::optional<PMeeting> loadMeeting(AppData& data, const QString& meetingId) {
    // The id becomes part of a document path, so it must be a valid single segment before it is
    // joined in.
    if (!cloud::DocPath::isValidSegment(meetingId))
        return std::nullopt;
    const auto fields = data.document(meetingPath(meetingId));
    if (!fields)
        return std::nullopt;
    PMeeting meeting = fromDocument<PMeeting>(*fields);
    // The id from the path replaces whatever the document holds, and saveMeeting later builds its
    // path from it.
    meeting.set_id(meetingId.toStdString());
    return meeting;
}

std::optional<PMeeting> participantMeeting(AppData& data, const QString& meetingId,
                                           const Principal& caller) {
    auto meeting = loadMeeting(data, meetingId);
    if (meeting && !isParticipant(*meeting, caller))
        return std::nullopt;
    return meeting;
}

core::Status saveMeeting(AppData& data, PMeeting& meeting) {
    refreshProfiles(data, meeting);
    *meeting.mutable_updatedat() = toTimestamp(core::Instant::nowUtc());
    return data.writeDocument(meetingPath(text(meeting.id())), cloud::WriteMode::Merge,
                              toDocument(meeting));
}

QStringList participantIdsOf(const PMeeting& meeting, const Principal& principal) {
    QStringList out;
    // Without an e-mail address this stays empty and is skipped below, so a bare "em:" in the list
    // matches nobody.
    const QString byEmail =
        principal.email.isEmpty() ? QString() : QStringLiteral("em:") + principal.email;
    // One person can be listed twice, by user id and by e-mail, and then both ids are returned in
    // list order. The comparison is exact, including letter case.
    for (const std::string& raw : meeting.participantids()) {
        const QString id = text(raw);
        if (id == principal.uid || (!byEmail.isEmpty() && id == byEmail))
            out.append(id);
    }
    return out;
}

bool isParticipant(const PMeeting& meeting, const Principal& principal) {
    return !participantIdsOf(meeting, principal).isEmpty();
}

std::optional<PMeetingMessage> loadMessage(AppData& data, const QString& meetingId,
                                           const QString& messageId) {
    if (!cloud::DocPath::isValidSegment(meetingId) || !cloud::DocPath::isValidSegment(messageId))
        return std::nullopt;
    const auto fields = data.document(messagePath(meetingId, messageId));
    if (!fields)
        return std::nullopt;
    PMeetingMessage message = fromDocument<PMeetingMessage>(*fields);
    message.set_id(messageId.toStdString());
    message.set_meetingid(meetingId.toStdString());
    return message;
}

std::optional<PMeetingMessage> visibleMessage(AppData& data, const QString& meetingId,
                                              const QString& messageId, const Principal& caller) {
    if (!cloud::DocPath::isValidSegment(meetingId) || !cloud::DocPath::isValidSegment(messageId))
        return std::nullopt;
    auto fields = data.document(messagePath(meetingId, messageId));
    // The access rules judge the stored fields, before the links are rewritten and the document is
    // converted.
    if (!fields || !AccessRules::canReadMessage(caller, *fields))
        return std::nullopt;
    // As the caller reads it: its links issued to the caller.
    data.server().storage().presentLinks(caller.uid, *fields);
    PMeetingMessage message = fromDocument<PMeetingMessage>(*fields);
    message.set_id(messageId.toStdString());
    message.set_meetingid(meetingId.toStdString());
    return message;
}

QList<PMeetingMessage> loadMessages(AppData& data, const QString& meetingId) {
    QList<PMeetingMessage> out;
    for (const auto& doc : data.documents(meetingPath(meetingId) + QStringLiteral("/message")))
        out.append(fromDocument<PMeetingMessage>(doc.fields));
    // Oldest first. Messages created at the same instant keep the order in which the documents
    // came.
    std::stable_sort(out.begin(), out.end(),
                     [](const PMeetingMessage& a, const PMeetingMessage& b) {
                         return toInstant(a.createdat()) < toInstant(b.createdat());
                     });
    return out;
}

// The message must already carry its own id and its meeting's id, since both the path and ForId
// are built from them. It is written whole with Set; to change single fields, use mergeMessage.
core::Status saveMessage(AppData& data, const PMeetingMessage& message, QuotaCheck quota) {
    return data.writeDocument(messagePath(text(message.meetingid()), text(message.id())),
                              cloud::WriteMode::Set, toDocument(message),
                              ForId{text(message.meetingid()), text(message.id())}, quota);
}

core::Status mergeMessage(AppData& data, const QString& meetingId, const QString& messageId,
                          const core::DocMap& fields, QuotaCheck quota) {
    return data.writeDocument(messagePath(meetingId, messageId), cloud::WriteMode::Merge, fields,
                              ForId{meetingId, messageId}, quota);
}

// Tries the account first, then the meeting's guest profiles, then the id itself. An account with
// no name but the handle "ann" gives "@ann"; one with neither falls through to the steps below.
QString participantName(AppData& data, const PMeeting& meeting, const QString& participantId) {
    if (const auto account = data.account(participantId)) {
        const PProfile& profile = account->user.defaultprofile();
        if (!profile.name().empty())
            return text(profile.name());
        if (!profile.handle().empty())
            return QLatin1Char('@') + text(profile.handle());
    }
    for (const PGuestProfile& guest : meeting.guestprofiles()) {
        if (text(guest.id()) == participantId && !guest.name().empty())
            return text(guest.name());
    }
    // With no stored name, "nm:Ann" gives "Ann". An id without a guest prefix is returned
    // unchanged.
    if (isGuestPrefix(QStringView(participantId).left(3)))
        return participantId.mid(3);
    return participantId;
}

} // namespace mavunt::backend::app
