#pragma once

#include "db/engine/query.h"
#include "db/schema/meeting_objects.h"

#include <QString>

// The queries run against RMeetingMessage; meetings and messages are also read by primary key.
namespace mavunt::db::queries {

using MessageQuery = Query<RMeetingMessage>;

// A meeting's messages in time order.
MessageQuery messagesOfMeeting(const QString& meetingId);
// Messages of a type in a state, e.g. the sent audio messages ("MT_AUDIO", "sent").
MessageQuery messagesByTypeAndState(const QString& type, const QString& state);
// One message by id, as a query.
MessageQuery messageById(const QString& id);
// All messages of a meeting, in the order they were stored.
MessageQuery allMessagesOfMeeting(const QString& meetingId);
// A meeting's messages whose state is not "sent".
MessageQuery unsentMessagesOfMeeting(const QString& meetingId);
// A meeting's messages of type "MT_AUDIO".
MessageQuery audioMessagesOfMeeting(const QString& meetingId);
// Recordings to recover: a saved segment list and nothing uploaded.
MessageQuery recordingsToRecover();
// Recordings to repair: audio of at most one second with a local file and nothing uploaded.
MessageQuery recordingsToRepair();
// Audio whose hand-off was cut off after its file was finished: a merged PCM or converted file,
// no segment list, nothing uploaded, and a state the road itself sets on its way (not "failed",
// which waits for the user's retry, nor "unauthorized").
MessageQuery handOffsToResume();
// A sender's text notes of a meeting that did not get through: "failed", and no model (a
// question to the AI has one), oldest first.
MessageQuery failedNotesOf(const QString& meetingId, const QString& senderId);

} // namespace mavunt::db::queries
