#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "media/timer_source.h"
#include "models/meeting/meeting_message.h"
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

namespace mavunt::db {
class RealmUtils;
}
namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::state {
class AttachmentService;
class MeetingActions;
class WakeLock;
}
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::ui {

// What a meeting room uses, built by the composition root (tests build their own). The services
// outlive every room.
struct MeetingRoomContext {
    recording::MeetingRecordingService* recording = nullptr;
    sync::MeetingMessageSyncService* messages = nullptr;
    // The message rows a stop looks up and marks.
    db::RealmUtils* rows = nullptr;
    // The signed-in user: the host test.
    core::Observable<QString>* uid = nullptr;
    // The room's delays (the auto-start's, the tab switch's) and housekeeping timers.
    std::shared_ptr<media::TimerSource> timers;
    // The application documents folder: recordings are asked for under "audio/meetings/<id>".
    QString documentsDir;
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
    // What the message lists and their bubbles use besides the services above.
    MessageListServices lists;
    // The drawer's participants and actions, the add road and its sheets.
    RoomParticipants participants;
};

} // namespace mavunt::ui
