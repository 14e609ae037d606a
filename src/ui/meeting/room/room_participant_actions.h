#pragma once

#include "core/task_scope.h"
#include "models/meeting/participant_info.h"
#include "ui/meeting/room/meeting_room_drawer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace mavunt::ui {

class AddParticipantRoad;
class MeetingRoomBody;
class MeetingRoomScreenState;

// What the room does for its drawer: builds it with the tiles of the context, keeps it on the
// live meeting, and runs its rows' and actions' roads (open a participant, remove one, rename,
// delete, leave) and the add-participant road of the drawer and the toolbar.
class RoomParticipantActions : public QObject {
    Q_OBJECT
public:
    // `leaveRoom` closes the room after the user left the meeting.
    RoomParticipantActions(MeetingRoomScreenState& state, MeetingRoomBody& body, QWidget& room,
                           std::function<void()> leaveRoom);

    // Builds the drawer and hands it to the body.
    MeetingRoomDrawer* installDrawer();
    MeetingRoomDrawer* drawer() const { return m_drawer; }
    // The add road of the drawer's button and the toolbar's.
    AddParticipantRoad& addRoad() { return *m_addRoad; }
    core::TaskScope& tasks() { return m_tasks; }

    void openParticipant(const models::ParticipantInfo& info);
    QCoro::Task<void> removeParticipant(QString participantId);
    QCoro::Task<void> rename();
    QCoro::Task<void> deleteMeeting();
    // Asks, then leaves: the drawer and the room close with "You have left the meeting"; a
    // refusal keeps the drawer open with "Failed to leave meeting".
    QCoro::Task<void> leaveMeeting();

private:
    void refreshViewer();

    MeetingRoomScreenState& m_state;
    MeetingRoomBody& m_body;
    QWidget& m_room;
    std::function<void()> m_leaveRoom;
    QPointer<MeetingRoomDrawer> m_drawer;
    AddParticipantRoad* m_addRoad = nullptr;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
