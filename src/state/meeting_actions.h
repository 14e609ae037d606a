#pragma once

#include "core/clock.h"
#include "core/observable.h"
#include "core/result.h"
#include "models/meeting/meeting.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace mavunt::api {
class MeetingGrpcInterface;
}
namespace mavunt::cloud {
class FirebaseSettings;
}
namespace mavunt::recording {
class MeetingRecordingService;
}

namespace mavunt::state {

class MeetingTabService;

// Creating, deleting and renaming meetings, and removing a participant, without their dialogs
// (the UI's meeting dialogs show those around these calls). None of them raises.
class MeetingActions {
public:
    static constexpr const char* kArea = "[MeetingUtils]";

    // `uid` is the signed-in user's id. The calls go through `calls`, the documents through the
    // cloud handles' store; a new meeting becomes `meetings`' current one.
    // A new meeting starts at `clock`'s time; the clock outlives the actions.
    MeetingActions(core::Observable<QString>& uid, MeetingTabService& meetings,
                   api::MeetingGrpcInterface& calls, cloud::FirebaseSettings& cloud,
                   const core::Clock& clock = core::Clock::system());

    // The participant ids given, with the signed-in user's appended when missing.
    QStringList withSignedInUser(QStringList participantIds) const;

    // Creates a meeting of the participants and the signed-in user, starting now, and makes it the
    // current meeting of MeetingTabService (with the flag that asks its room to record at once).
    QCoro::Task<core::Result<models::JMeeting>> createMeeting(bool autoStartRecording,
                                                              QStringList participantIds = {});

    // Deletes the meeting on the server. When `recorder` (none: no check) is recording this
    // meeting, running or paused, that recording is stopped first, so its audio is not left writing
    // into a meeting that is gone.
    QCoro::Task<core::Status> deleteMeeting(QString meetingId,
                                            recording::MeetingRecordingService* recorder);
    // A deleted meeting's room closes: it stops being the current meeting.
    void forgetIfCurrent(const QString& meetingId);

    // The title shown: the user's own title, else the meeting's, else "Meeting in yy-MM-dd HH:mm"
    // of its start in local time.
    static QString getMeetingTitle(const models::JMeeting& meeting);

    enum class RenameResult {
        invalidTitle, // blank after trimming; nothing was read or written
        unchanged,    // the document already holds the title
        updated,
        failed,
    };
    static bool renameSucceeded(RenameResult result) {
        return result == RenameResult::unchanged || result == RenameResult::updated;
    }

    // Writes the trimmed title into the meeting's document ("title", "userSetTitle" and the
    // server's "updatedAt"), unless it holds it already. The store refuses callers who do not take
    // part.
    QCoro::Task<RenameResult> updateMeetingTitleFirestore(QString meetingId, QString title);

    // One meeting's languages: the spoken ones, the language of its AI content and its live
    // translation.
    struct MeetingLanguages {
        QStringList languages;
        QString language;
        bool translationEnabled = false;
        QStringList translationLanguages;
    };
    // Writes the four language fields and the server's "updatedAt" into the meeting's document in
    // one partial update; the store lets only the meeting's host do it, and fails on a meeting
    // that does not exist.
    QCoro::Task<core::Status> updateMeetingLanguages(QString meetingId, MeetingLanguages values);

    // Asks the server to remove the participant; succeeds when it gave the meeting back.
    QCoro::Task<core::Status> removeParticipant(QString meetingId, QString participantId);

private:
    core::Observable<QString>& m_uid;
    MeetingTabService& m_meetings;
    api::MeetingGrpcInterface& m_calls;
    cloud::FirebaseSettings& m_cloud;
    const core::Clock& m_clock;
};

} // namespace mavunt::state
