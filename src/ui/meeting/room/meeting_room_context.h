#pragma once

#include "core/clock.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/meeting/meeting_join_request.h"
#include "models/meeting/meeting_message.h"
#include "models/user/user.h"
#include "ui/meeting/room/message_list_services.h"
#include "ui/meeting/room/room_pages.h"
#include "ui/meeting/room/room_participants.h"
#include "ui/meeting/settings/meeting_settings_bottom_sheet.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::state {
class AttachmentService;
class MeetingActions;
class RoomService;
class WakeLock;
} // namespace mavunt::state
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::ui {

// The join requests of a room's meeting, for its host: the list the room shows and approves from,
// the listener that fills it, and the backend calls. Unset: the room shows no requests.
struct JoinRequestServices {
    // The pending requests of the meeting being listened to, oldest first.
    core::Observable<QList<models::JMeetingJoinRequest>>* requests = nullptr;
    std::function<core::Status(QString meetingId)> startListening;
    // Stops the listener when it is still the one of this meeting.
    std::function<void(QString meetingId)> stopListening;
    std::function<QCoro::Task<core::Status>(bool approve, QString requestId, QString participantId,
                                            QString meetingId)>
        decide;
    // The users with these ids; a failure is an error, not an empty list.
    std::function<QCoro::Task<core::Result<QList<models::JUser>>>(QStringList userIds)> searchUsers;
};

// What a meeting room uses, built by the composition root (tests build their own). The services
// outlive every room.
struct MeetingRoomContext {
    // The language of the room's texts, dialogs and toasts; its lists read their texts again when
    // it changes. None: the built-in English texts.
    l10n::Localization* localization = nullptr;
    recording::MeetingRecordingService* recording = nullptr;
    sync::MeetingMessageSyncService* messages = nullptr;
    // The stored side of the room: the messages a stop looks up and marks, the notes the composer
    // stores, the lists' live messages, the recordings' folder and the housekeeping.
    state::RoomService* room = nullptr;
    // The signed-in user: the host test.
    core::Observable<QString>* uid = nullptr;
    // The room's delays (the auto-start's, the tab switch's) and housekeeping timers.
    std::shared_ptr<core::TimerSource> timers;
    // The time the room's bubbles and housekeeping read; none: the computer's clock.
    const core::Clock* clock = nullptr;
    // Work a room starts and leaves to finish on its own (the engine's start, the meeting's
    // status): it must survive the room, so it belongs to the root.
    core::TaskScope* background = nullptr;

    // The meeting's status on the backend; gives whether it was set. Failures are logged by the
    // room.
    std::function<QCoro::Task<bool>(QString meetingId, EMeetingStatus status)> changeMeetingStatus;
    std::function<QCoro::Task<void>(QString meetingId)> updateMeetingParticipantInfo;
    // Asks for the microphone; unset: the recording service's answer.
    std::function<QCoro::Task<bool>()> requestMicrophonePermission;
    // Opens the program's page of the system settings (the microphone refusal dialog).
    std::function<void()> openSystemSettings;
    // Keeps the screen awake while the host records; none: nothing to keep awake (tests).
    state::WakeLock* wakeLock = nullptr;
    // Shows a page the room opens (live transcript, bubbles' pages); unset: pushed onto the
    // room's page stack, when it has one.
    std::function<void(QWidget* page)> showPage;

    RoomPages pages;
    // The toolbar's "Follow-up Email" button for the meeting; onSubmitted shows the Private tab.
    // Unset: no button.
    std::function<QWidget*(const models::JMeeting& meeting, std::function<void()> onSubmitted,
                           QWidget* parent)>
        followUpEmailButton;

    // Asks the AI about the meeting: stores the question "sending" with its model, sends it and
    // marks it "sent" or "failed". Unset: questions fail.
    std::function<QCoro::Task<core::Status>(QString meetingId, models::JMeetingMessage message,
                                            ELLMModel model, QString senderId)>
        askAIForMeeting;
    // The attachment sheet's road; none: the attachment button does nothing.
    state::AttachmentService* attachments = nullptr;
    // The title's rename; none: the title cannot be renamed.
    state::MeetingActions* meetingActions = nullptr;
    // The host's language sheet, opened from the app bar; without its save: no button.
    MeetingLanguageSheetServices languageSheet;
    JoinRequestServices joinRequests;
    // What the message lists and their bubbles use besides the services above.
    MessageListServices lists;
    // The drawer's participants and actions, the add road and its sheets.
    RoomParticipants participants;
};

} // namespace mavunt::ui
