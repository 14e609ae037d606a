#include "state/meeting_search.h"

#include "core/error_code.h"
#include "db/engine/database.h"
#include "db/engine/object_store.h"
#include "db/queries/chunk_queries.h"
#include "db/realm_utils.h"

namespace mavunt::state::MeetingSearch {

namespace {

bool holds(const QString& value, const QString& lowered) {
    return !value.isEmpty() && value.contains(lowered, Qt::CaseInsensitive);
}

template <class Profile> bool profileMatches(const Profile& profile, const QString& lowered) {
    return holds(profile.name(), lowered) || holds(profile.email(), lowered) ||
           holds(profile.companyName(), lowered);
}

} // namespace

bool meetingMatches(const models::JMeeting& meeting, const QString& loweredQuery) {
    if (holds(meeting.title(), loweredQuery) || holds(meeting.userSetTitle(), loweredQuery))
        return true;
    for (const QString& tag : meeting.tags()) {
        if (holds(tag, loweredQuery))
            return true;
    }
    for (const QString& id : meeting.participantIds()) {
        if (holds(id, loweredQuery))
            return true;
    }
    for (const models::JProfile& profile : meeting.userProfiles()) {
        if (profileMatches(profile, loweredQuery))
            return true;
    }
    for (const models::JGuestProfile& guest : meeting.guestProfiles()) {
        if (profileMatches(guest, loweredQuery))
            return true;
    }
    return false;
}

core::Result<QSet<QString>> search(db::RealmUtils& rows, const QString& query,
                                   const QList<models::JMeeting>& meetings) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return QSet<QString>();
    db::Database* database = rows.realm();
    if (!database || !database->store())
        return core::Error::make(core::errc::kDatabaseClosed,
                                 QStringLiteral("no open database to search"));
    // Only the distinct meeting ids are read, so no matching meeting is left out however many
    // chunks another one has.
    core::Result<QSet<QString>> found = database->store()->selectDistinctTexts(
        db::RLiveTranscriptionChunk::descriptor(), QStringLiteral("meetingId"),
        db::queries::chunksContaining(trimmed).description());
    if (!found)
        return found.error();
    const QString lowered = trimmed.toLower();
    for (const models::JMeeting& meeting : meetings) {
        if (!found->contains(meeting.id()) && meetingMatches(meeting, lowered))
            found->insert(meeting.id());
    }
    return found;
}

} // namespace mavunt::state::MeetingSearch
