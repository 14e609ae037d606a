/*
 * Passes what the room's bars and drawer ask for to the dialog functions, or straight to the
 * meeting service, and adds no logic of its own. None of the task-returning methods is a
 * coroutine: each returns the very task its dialog function creates, so the caller awaits the
 * dialog itself and gets its result unchanged.
 */
#include "ui/meeting/room/room_meeting_actions.h"

#include "state/meeting_actions.h"
#include "ui/meeting/attachment_sheet.h"
#include "ui/meeting/meeting_dialogs.h"

namespace mavunt::ui {

// The strings and the callback are moved on because nothing here uses them again; `lt` stays a
// reference.
QCoro::Task<void> DialogMeetingActions::attach(QWidget* context, const l10n::Lt& lt,
                                               QString meetingId, std::function<void()> afterSend,
                                               QString senderId,
                                               PMeetingMessage_EVisibilityType visibility) {
    return showAttachmentOptions(m_attachments, context, lt, std::move(meetingId),
                                 std::move(afterSend), std::move(senderId), visibility);
}

// The bool comes straight from the title update, so a failed save reaches the caller as false.
QCoro::Task<bool> DialogMeetingActions::rename(QWidget* context, QString meetingId, QString title) {
    return updateMeetingTitle(m_actions, context, std::move(meetingId), std::move(title));
}

QCoro::Task<void> DialogMeetingActions::removeParticipant(QWidget* context, QString meetingId,
                                                          QString participantId,
                                                          const l10n::Lt& lt) {
    return showRemoveParticipantDialog(m_actions, context, std::move(meetingId),
                                       std::move(participantId), lt);
}

// The dialog function takes the recorder as a pointer; from here it is never null.
QCoro::Task<void> DialogMeetingActions::deleteMeeting(recording::MeetingRecordingService& recorder,
                                                      QString meetingId, QWidget* context,
                                                      const l10n::Lt& lt) {
    return showDeleteMeetingDialog(m_actions, &recorder, std::move(meetingId), context, lt);
}

// Synchronous, unlike the others: there is no dialog and nothing to wait for.
void DialogMeetingActions::forgetIfCurrent(const QString& meetingId) {
    m_actions.forgetIfCurrent(meetingId);
}

} // namespace mavunt::ui
