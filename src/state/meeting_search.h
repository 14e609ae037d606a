#pragma once

#include "core/result.h"
#include "models/meeting/meeting.h"

#include <QList>
#include <QSet>
#include <QString>

namespace mavunt::db {
class RealmUtils;
}

namespace mavunt::state {

// The meeting list's search: plain case-insensitive containment, no ranking.
namespace MeetingSearch {

// Whether one of the meeting's own fields contains the lowered query: its title, the title the
// user set, a tag, a participant id, a member's or guest's name, e-mail or company.
bool meetingMatches(const models::JMeeting& meeting, const QString& loweredQuery);

// The ids of the meetings any of whose stored transcript chunks holds the trimmed query in its
// text or speaker name (every such meeting, however many chunks match), and of the listed
// meetings that match by their own fields. Fails when the database cannot be read; a blank query
// gives no ids.
core::Result<QSet<QString>> search(db::RealmUtils& rows, const QString& query,
                                   const QList<models::JMeeting>& meetings);

} // namespace MeetingSearch

} // namespace mavunt::state
