#pragma once

// The calls a meeting room makes beyond its engine and stored side, each a small interface the
// program implements over its backend and platform (tests give their own).

#include "core/observable.h"
#include "core/result.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_join_request.h"
#include "models/meeting/meeting_message.h"
#include "models/user/user.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace mavunt::ui {

// The meeting's backend calls of a room.
class RoomBackend {
public:
    virtual ~RoomBackend() = default;
    // The meeting's status; gives whether it was set. Failures are logged by the room.
    virtual QCoro::Task<bool> changeMeetingStatus(QString meetingId, EMeetingStatus status) = 0;
    virtual QCoro::Task<void> updateMeetingParticipantInfo(QString meetingId) = 0;
    // Asks the AI about the meeting: stores the question "sending" with its model, sends it and
    // marks it "sent" or "failed".
    virtual QCoro::Task<core::Status> askAIForMeeting(QString meetingId,
                                                      models::JMeetingMessage message,
                                                      ELLMModel model, QString senderId) = 0;
};

// The microphone as the platform gives it to the room.
class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;
    // Asks for the microphone; true when it may be used.
    virtual QCoro::Task<bool> requestPermission() = 0;
    // Opens the program's page of the system settings (the microphone refusal dialog).
    virtual void openSystemSettings() = 0;
};

// The toolbar's "Follow-up Email" button of a meeting; onSubmitted shows the Private tab. None:
// the toolbar has no such button.
class FollowUpEmailButtons {
public:
    virtual ~FollowUpEmailButtons() = default;
    virtual QWidget* button(const models::JMeeting& meeting, std::function<void()> onSubmitted,
                            QWidget* parent) = 0;
};

// The join requests of a room's meeting, for its host: the list the room shows and approves from,
// the listener that fills it, and the backend calls.
class JoinRequestSource {
public:
    virtual ~JoinRequestSource() = default;
    // The pending requests of the meeting being listened to, oldest first.
    virtual core::Observable<QList<models::JMeetingJoinRequest>>& requests() = 0;
    virtual core::Status startListening(QString meetingId) = 0;
    // Stops the listener when it is still the one of this meeting.
    virtual void stopListening(QString meetingId) = 0;
    virtual QCoro::Task<core::Status> decide(bool approve, QString requestId, QString participantId,
                                             QString meetingId) = 0;
    // The users with these ids; a failure is an error, not an empty list.
    virtual QCoro::Task<core::Result<QList<models::JUser>>> searchUsers(QStringList userIds) = 0;
};

} // namespace mavunt::ui
