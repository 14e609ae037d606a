#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "ui/widgets/modal_overlay.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace mavunt::l10n {
class Localization;
}

namespace mavunt::ui {

// What the follow-up e-mail button uses, built by the root (tests build their own).
struct FollowUpEmailButtonContext {
    // The signed-in user: the request names the first other participant.
    core::Observable<QString>* uid = nullptr;
    // Asks the backend's AI for a follow-up e-mail of the meeting; it arrives later as a message.
    std::function<QCoro::Task<core::Status>(QString meetingId, QString participantId)>
        genFollowUpEmail;
    // The room's control height; none: 36.
    core::Observable<double>* controlHeight = nullptr;
    // The language its label and toasts are read in. None: English.
    l10n::Localization* localization = nullptr;
};

// The meeting room's "Follow-up Email" button: asks for the e-mail behind a progress dialog that
// cannot be closed, then says whether the request went through; on success it calls onSubmitted
// (the room shows its second tab).
class FollowUpEmailButton : public QWidget {
    Q_OBJECT
public:
    FollowUpEmailButton(FollowUpEmailButtonContext context, models::JMeeting meeting,
                        std::function<void()> onSubmitted, QWidget* parent = nullptr);

    void setMeeting(models::JMeeting meeting) { m_meeting = std::move(meeting); }
    // The first participant other than the signed-in user; empty when there is none.
    QString participantId() const;
    // The tap: the request with its dialog and toasts.
    QCoro::Task<void> genFollowUpEmail();
    // The dialog while the request runs.
    ModalOverlay* progressDialog() const { return m_dialog; }

signals:
    void toastShown(const QString& text, bool isLong);

private:
    void fitHeight();
    void toast(const QString& text, bool isLong);

    FollowUpEmailButtonContext m_context;
    models::JMeeting m_meeting;
    std::function<void()> m_onSubmitted;
    QWidget* m_container = nullptr;
    QPointer<ModalOverlay> m_dialog;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
