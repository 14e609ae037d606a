#pragma once

#include "api/meeting_grpc_interface.h"
#include "state/meeting_status_keeper.h"
#include "ui/meeting/qr/qr_scanner_widget.h"
#include "ui/meeting/room/meeting_room_context.h"
#include "ui/meeting/room/room_services.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace mavunt::api {
class MeetingGrpcInterface;
class UserGrpcInterface;
} // namespace mavunt::api
namespace mavunt::core {
class TaskScope;
}
namespace mavunt::ui {
class DesktopMainScreen;
}
namespace mavunt::state {
class MeetingTabService;
class RoomService;
class WakeLock;
} // namespace mavunt::state

namespace mavunt::app {

class AppRoot;
struct ShareTools;

// Where the rooms of one pane show their toasts and pages: the app's toasts, and the detail pane
// of the main screen the pane is in, when it is in one. A child of the pane, so it outlives every
// room the pane shows.
class PaneRoomSurface : public QObject, public ui::RoomSurface {
public:
    explicit PaneRoomSurface(QWidget* pane);

    void toast(QWidget* context, const QString& text) override;
    void plainToast(QWidget* context, const QString& text) override;
    bool hasDetailPane() const override;
    // Replaces the detail pane's top page; without a pane the page is deleted.
    bool showDetailPage(QWidget* page) override;
    void closeDetailPage() override;

private:
    ui::DesktopMainScreen* mainScreen() const;

    QPointer<QWidget> m_pane;
};

// The host's join requests of a room's meeting: the meetings service's list and listener, decided
// through the backend, the requesters looked up among the users.
class MeetingJoinRequests : public ui::JoinRequestSource {
public:
    explicit MeetingJoinRequests(AppRoot& root);

    core::Observable<QList<models::JMeetingJoinRequest>>& requests() override;
    core::Status startListening(QString meetingId) override;
    // A room that closes after the next one opened leaves that room's listener alone.
    void stopListening(QString meetingId) override;
    QCoro::Task<core::Status> decide(bool approve, QString requestId, QString participantId,
                                     QString meetingId) override;
    QCoro::Task<core::Result<QList<models::JUser>>> searchUsers(QStringList userIds) override;

private:
    state::MeetingTabService& m_tab;
    api::MeetingGrpcInterface& m_meetings;
    api::UserGrpcInterface& m_users;
};

// The participant page of the rooms' drawers, also what the audio player opens for a recipient.
ui::RoomPages::ParticipantPage participantProfilePage(AppRoot& root);

// What every meeting room uses, from the root's parts; made once with the shell, it outlives the
// window's rooms. `background` holds the work a room leaves to finish after it has gone (the
// engine's start, the meeting's status); `wakeLock` keeps the screen awake while the host records;
// `rooms` is the rooms' stored side.
class MeetingRoomWiring : private ui::RoomBackend,
                          private ui::MicrophoneAccess,
                          private ui::FollowUpEmailButtons,
                          private ui::ParticipantCalls,
                          private ui::ScannerDesktop,
                          private ui::RecordingShare {
public:
    MeetingRoomWiring(AppRoot& root, core::TaskScope& background, state::WakeLock& wakeLock,
                      state::RoomService& rooms);

    ~MeetingRoomWiring() override;

    // A new context for a room shown in `pane` (its toasts and detail pages go where the pane
    // is); the caller adds the pages that depend on where the room is shown.
    ui::MeetingRoomContext context(QWidget* pane);

private:
    QCoro::Task<bool> changeMeetingStatus(QString meetingId, EMeetingStatus status) override;
    QCoro::Task<void> updateMeetingParticipantInfo(QString meetingId) override;
    QCoro::Task<core::Status> askAIForMeeting(QString meetingId, models::JMeetingMessage message,
                                              ELLMModel model, QString senderId) override;
    // The recording service's own request.
    QCoro::Task<bool> requestPermission() override;
    // The desktop has no page of its own per program; the room's dialog only explains.
    void openSystemSettings() override;
    QWidget* button(const models::JMeeting& meeting, std::function<void()> onSubmitted,
                    QWidget* parent) override;
    QCoro::Task<core::Result<models::JUser>> getUserWithHandle(QString handle) override;
    QCoro::Task<core::Status> leaveMeeting(QString meetingId) override;
    QCoro::Task<core::Result<models::JMeeting>>
    addMeetingParticipants(QString meetingId, QStringList participantIds) override;
    void recordEmailUsed(QString address) override;
    QList<state::EmailSuggestion> suggestEmails(QString query) override;
    // The system's cameras, its camera settings page and its file dialog.
    QList<QCameraDevice> cameras() override;
    bool openCameraSettings() override;
    QString chooseImageFile(QWidget* parent) override;
    ui::RoomParticipants participants();
    // The audio bubbles' share: AudioShareUtils prepares the file, the system's save dialog asks
    // where it goes.
    QCoro::Task<core::Result<QString>> prepareShare(models::JMeetingMessage message) override;
    QCoro::Task<QString> askSavePath(QWidget* parent, QString suggestedName) override;
    // The surface of the rooms of `pane`, made with its first room.
    ui::RoomSurface& surfaceOf(QWidget* pane);

    AppRoot& m_root;
    core::TaskScope& m_background;
    state::WakeLock& m_wakeLock;
    state::RoomService& m_rooms;
    MeetingJoinRequests m_joinRequests;
    ui::DialogMeetingActions m_meetingActions;
    // The rooms' meeting statuses; an end the backend did not take is sent again.
    state::MeetingStatusKeeper m_meetingStatus;
    // Made with the first share; each share under way holds it.
    std::shared_ptr<ShareTools> m_shareTools;
    // The surface of a room shown in no pane: the toasts only.
    PaneRoomSurface m_paneless{nullptr};
};

} // namespace mavunt::app
