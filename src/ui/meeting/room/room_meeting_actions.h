#pragma once

#include "meeting.pb.h"

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace mavunt::l10n {
class Lt;
}
namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::state {
class AttachmentService;
class MeetingActions;
} // namespace mavunt::state

namespace mavunt::ui {

// What the room does to its meeting from its bars and drawer, each with its dialogs and toasts
// over `context`.
class RoomMeetingActions {
public:
    virtual ~RoomMeetingActions() = default;
    // The attachment sheet of the composer; `afterSend` runs once a picked file went out.
    virtual QCoro::Task<void> attach(QWidget* context, const l10n::Lt& lt, QString meetingId,
                                     std::function<void()> afterSend, QString senderId,
                                     PMeetingMessage_EVisibilityType visibility) = 0;
    // The host's new title; true when it was saved.
    virtual QCoro::Task<bool> rename(QWidget* context, QString meetingId, QString title) = 0;
    virtual QCoro::Task<void> removeParticipant(QWidget* context, QString meetingId,
                                                QString participantId, const l10n::Lt& lt) = 0;
    // Asks, then deletes; `recorder`'s recording of the meeting stops first.
    virtual QCoro::Task<void> deleteMeeting(recording::MeetingRecordingService& recorder,
                                            QString meetingId, QWidget* context,
                                            const l10n::Lt& lt) = 0;
    // The user left the meeting: it stops being the current one.
    virtual void forgetIfCurrent(const QString& meetingId) = 0;
};

// The actions through the state's services and the meeting dialogs; the services outlive it.
class DialogMeetingActions : public RoomMeetingActions {
public:
    DialogMeetingActions(state::MeetingActions& actions, state::AttachmentService& attachments)
        : m_actions(actions), m_attachments(attachments) {}

    QCoro::Task<void> attach(QWidget* context, const l10n::Lt& lt, QString meetingId,
                             std::function<void()> afterSend, QString senderId,
                             PMeetingMessage_EVisibilityType visibility) override;
    QCoro::Task<bool> rename(QWidget* context, QString meetingId, QString title) override;
    QCoro::Task<void> removeParticipant(QWidget* context, QString meetingId, QString participantId,
                                        const l10n::Lt& lt) override;
    QCoro::Task<void> deleteMeeting(recording::MeetingRecordingService& recorder, QString meetingId,
                                    QWidget* context, const l10n::Lt& lt) override;
    void forgetIfCurrent(const QString& meetingId) override;

private:
    state::MeetingActions& m_actions;
    state::AttachmentService& m_attachments;
};

} // namespace mavunt::ui
