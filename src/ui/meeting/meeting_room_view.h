#pragma once

#include "core/observable.h"
#include "models/meeting/meeting.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace mavunt::ui {

// A meeting room shown in the desktop meeting view. The room of another screen module plugs in
// here; the shell keeps one per meeting id and tells it when the one-shot record flag changes.
class MeetingRoomView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QString meetingId() const = 0;
    virtual bool autoStartRecording() const = 0;
    virtual void setAutoStartRecording(bool on) = 0;
};

// The meetings state the shell follows: the signed-in user's meetings, the current meeting and
// the one-shot flag that asks its room to start recording.
struct MeetingSource {
    core::Observable<QList<models::JMeeting>>* meetings = nullptr;
    core::Observable<std::optional<models::JMeeting>>* currentMeeting = nullptr;
    core::Observable<bool>* autoStartRecording = nullptr;
    // Meetings seen deleted (none: a meeting that leaves the list reads as its viewer removed).
    core::Observable<QSet<QString>>* deletedMeetings = nullptr;
    // Defaults act on the observables directly.
    std::function<void(const models::JMeeting&)> setCurrentMeeting;
    std::function<void()> clearCurrentMeeting;
    std::function<void(const QString& userId)> startListeningToMeetings;
    // Shown as the list's create button only when given.
    std::function<void()> createMeeting;
};

} // namespace mavunt::ui
