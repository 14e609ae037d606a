/*
 * Links the meetings list service to the shell's MeetingSource: the data is handed out as pointers
 * into the service, while changes go back through callbacks.
 */
#include "ui/shell/meeting_tab_source.h"

#include "core/logger.h"
#include "l10n/lt.h"
#include "state/meeting_tab_service.h"
#include "ui/meeting/meeting_dialogs.h"
#include "ui/widgets/custom_toast.h"

#include <QPointer>

namespace mavunt::ui {

MeetingSource meetingSourceFor(state::MeetingTabService& service, state::MeetingActions& actions,
                               core::TaskScope& tasks, const l10n::Lt& lt, QWidget* dialogContext) {
    MeetingSource source;
    // These are plain pointers to the service's own members, so the service must outlive whatever
    // reads them.
    source.meetings = &service.meetings;
    source.currentMeeting = &service.currentMeeting;
    source.autoStartRecording = &service.autoStartRecording;
    source.deletedMeetings = &service.deletedMeetingIds;
    // The callbacks hold a guarded pointer, so one that is called after the service is destroyed
    // does nothing.
    QPointer<state::MeetingTabService> guard(&service);
    source.setCurrentMeeting = [guard](const models::JMeeting& meeting) {
        if (guard)
            guard->setCurrentMeeting(meeting);
    };
    source.clearCurrentMeeting = [guard] {
        if (guard)
            guard->clearCurrentMeeting();
    };
    source.startListeningToMeetings = [guard](const QString& userId) {
        if (guard)
            guard->startListeningToMeetings(userId);
    };
    QPointer<core::TaskScope> scope(&tasks);
    QPointer<QWidget> context(dialogContext);
    // `actions` and `lt` are captured by reference and must outlive this callback; the scope and
    // the dialog context are watched through QPointer and read as null once destroyed.
    source.createMeeting = [scope, context, &actions, &lt] {
        if (!scope)
            return;
        scope->start(
            createMeeting(actions, context, true, {}, [context, &lt](const QString& error) {
                core::logger.error(QStringLiteral("[DesktopMeetingListPanel] ") + error);
                customToast(context, lt.createMeetingScreen_failedToCreateMeeting(), {}, 3);
            }));
    };
    return source;
}

} // namespace mavunt::ui
