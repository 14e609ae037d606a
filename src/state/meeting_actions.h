#pragma once

#include "core/result.h"
#include "models/meeting/meeting.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace mavunt::recording {
class MeetingRecordingService;
}

namespace mavunt::state {

// Creating, deleting and renaming meetings, and removing a participant, without their dialogs
// (the UI's meeting dialogs show those around these calls). None of them raises.
namespace MeetingActions {

inline constexpr const char* kArea = "[MeetingUtils]";

// The participant ids given, with the signed-in user's appended when missing.
QStringList withSignedInUser(QStringList participantIds);

// Creates a meeting of the participants and the signed-in user, starting now, and makes it the
// current meeting of MeetingTabService (with the flag that asks its room to record at once).
QCoro::Task<core::Result<models::JMeeting>> createMeeting(bool autoStartRecording,
                                                          QStringList participantIds = {});

// Deletes the meeting on the server. When `recorder` (the registered engine when null) is
// recording this meeting, running or paused, that recording is stopped first, so its audio is
// not left writing into a meeting that is gone.
QCoro::Task<core::Status> deleteMeeting(QString meetingId,
                                        recording::MeetingRecordingService* recorder = nullptr);

// The title shown: the user's own title, else the meeting's, else "Meeting in yy-MM-dd HH:mm" of
// its start in local time.
QString getMeetingTitle(const models::JMeeting& meeting);

enum class RenameResult {
    invalidTitle, // blank after trimming; nothing was read or written
    unchanged,    // the document already holds the title
    updated,
    failed,
};
inline bool renameSucceeded(RenameResult result) {
    return result == RenameResult::unchanged || result == RenameResult::updated;
}

// Writes the trimmed title into the meeting's document ("title", "userSetTitle" and the server's
// "updatedAt"), unless it holds it already. The store refuses callers who do not take part.
QCoro::Task<RenameResult> updateMeetingTitleFirestore(QString meetingId, QString title);

// Asks the server to remove the participant; succeeds when it gave the meeting back.
QCoro::Task<core::Status> removeParticipant(QString meetingId, QString participantId);

} // namespace MeetingActions

} // namespace mavunt::state
