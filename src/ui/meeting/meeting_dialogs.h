#pragma once

#include "core/task_scope.h"
#include "models/meeting/meeting.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace mavunt::l10n {
class Lt;
}
namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::state {
class MeetingActions;
}

namespace mavunt::ui {

class ModalOverlay;

// A modal card with the loading indicator (and a line of text when given) that neither a click
// outside nor Escape closes. It shows while it lives, or until close().
class ProgressDialog {
public:
    explicit ProgressDialog(QWidget* context, const QString& text = {});
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    void close();
    static ModalOverlay* build(QWidget* context, const QString& text);

private:
    QPointer<ModalOverlay> m_overlay;
    core::TaskScope m_scope;
};

// The meetings' dialogs around the helpers of state::MeetingActions. Without a window they skip
// the dialogs and toasts and only do the work.

// Creates a meeting with the signed-in user (under a progress dialog) and makes it current; a
// failure reaches onError with its text.
QCoro::Task<std::optional<models::JMeeting>>
createMeeting(state::MeetingActions& actions, QWidget* context, bool autoStartRecording,
              QStringList participantIds = {}, std::function<void(QString)> onError = {});

// Asks "Delete Meeting" (in the texts lt) and deletes on consent.
QCoro::Task<void> showDeleteMeetingDialog(state::MeetingActions& actions,
                                          recording::MeetingRecordingService* recorder,
                                          QString meetingId, QWidget* context, const l10n::Lt& lt);
// Deletes under a progress dialog and tells the outcome in a toast of the context's window; the
// deleted meeting's room closes (it stops being the current meeting), and the toast shows where
// the user lands. A recording of it by `recorder` stops first.
QCoro::Task<bool> deleteMeeting(state::MeetingActions& actions,
                                recording::MeetingRecordingService* recorder, QString meetingId,
                                QWidget* context, const l10n::Lt& lt);

// The rename sheet: a field holding the title (at most 80 characters) and "Cancel" / "Save".
// Gives the text as typed on "Save", none otherwise.
ModalOverlay* buildRenameSheet(QWidget* context, const QString& currentTitle);
QCoro::Task<std::optional<QString>> openRenameSheet(QWidget* context, QString currentTitle);
// Writes the title and tells the outcome in a toast; true when the document holds it afterwards.
QCoro::Task<bool> updateMeetingTitle(state::MeetingActions& actions, QWidget* context,
                                     QString meetingId, QString title);

// Asks "Remove Participant" and removes on consent, under a progress dialog, with a toast.
QCoro::Task<void> showRemoveParticipantDialog(state::MeetingActions& actions, QWidget* context,
                                              QString meetingId, QString participantId,
                                              const l10n::Lt& lt);

} // namespace mavunt::ui
